// The options window: the upload status at the top, a tab per area (upload or upload education,
// download, advanced, about), and OK, Cancel and Apply. It writes preferences only and leaves
// every action to its owner (the main window) through its signals: restart the interface or the
// core, sign out, start a download, open a status link, re-run the upload set-up. It has no
// parent and is not modal; the constructor shows it centred. GUI thread.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <set>
#include <string>

class QAbstractButton;
class QTabWidget;

namespace Ui {
class OptionsDlg;
}

class OptionsDlg : public QDialog {
    Q_OBJECT

public:
    // The tabs, by the object name of their page. The number is what the main window's
    // changeOptions receives.
    enum TabName {
        UploadTab = 100,           // "ui_uploadTab"
        UploadEducationTab = 101,  // "ui_uploadEducationTab"
        AdvancedTab = 102,         // "ui_advancedTab"
        AboutTab = 103,            // "ui_aboutTab"
        StatusTab = 104,           // "ui_statusTab": no such page, asking for it shows the first tab
        DownloadTab = 105,         // "ui_downloadTab"
    };

    // Flags of getChangeFlags.
    enum ChangeFlag {
        kRestartPeer = 1,  // "ManualSync" changed
        kRestartUi = 4,    // "LanguageISOCode" changed
    };

    explicit OptionsDlg(TabName startTab);
    ~OptionsDlg() override;

    // The index of the page of that tab in the tab widget; 0 when there is none.
    static int tabIndexOf(TabName tab, QTabWidget* tabWidget);
    // The restart flags that a set of changed preference keys asks for.
    static int getChangeFlags(const std::set<std::string>& keys);
    // Collects the changed preferences of one tab into flags; false when the tab refuses.
    bool collectTabChanges(TabName tab, int& flags);
    // Applies the advanced settings and what the tabs report; false when a tab refused or the
    // user declined the restart question (nothing is written then).
    bool applyChanges();

signals:
    void restartUi(bool resetDb);
    void restartPeer(bool resetDb);
    void signOut(bool showLogin);
    void showBrisko();
    void startDownload(bool purchasesOnly, bool incremental);
    void openStatusLink(QString url);
    void rerunUploadSetupWizard();

public slots:
    void preferencesChanged();
    void proxySettingsChanged(bool changed);
    void buttonClicked(QAbstractButton* button);
    void signOutButtonClicked();
    void crashReportHelpClicked();
    void changeSourceLinkClicked();

protected:
    // The preference keys that one tab reports as changed; false when it refuses to apply. Only
    // the upload tab reports anything.
    virtual bool getTabChangedPreferences(TabName tab, std::set<std::string>& keys);

private:
    void bandwidthChosen();

    std::unique_ptr<Ui::OptionsDlg> ui;
    bool _preferencesChanged = false;
    bool _proxySettingsChanged = false;
    // Set once the user picked a bandwidth: only then is the preference written, so that a stored
    // cap without an entry of its own (e.g. 100) is not replaced by the preselected entry.
    bool _bandwidthChosen = false;
};

// The tab whose page has the object name of the page at the index; -1 (and an assertion failure)
// when there is none.
OptionsDlg::TabName findTabName(const QTabWidget* tabWidget, int index);
// Removes the tab with that page's object name; false (and an assertion failure) when there is none.
bool deleteTabName(QTabWidget* tabWidget, OptionsDlg::TabName tab);
