#include "ui/options/OptionsDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <climits>
#include <map>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/CrashReporting.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/MusicSources.h"
#include "ui/common/Prompts.h"
#include "ui/status/UploadStatus.h"
#include "ui_OptionsDlg.h"

namespace {

constexpr char kManualSyncKey[] = "ManualSync";
constexpr char kLanguageKey[] = "LanguageISOCode";

// Each tab's page object name; built on first use.
const std::map<OptionsDlg::TabName, QString>& TabObjectNames() {
    static const std::map<OptionsDlg::TabName, QString> names = {
        {OptionsDlg::UploadTab, QStringLiteral("ui_uploadTab")},
        {OptionsDlg::UploadEducationTab, QStringLiteral("ui_uploadEducationTab")},
        {OptionsDlg::AdvancedTab, QStringLiteral("ui_advancedTab")},
        {OptionsDlg::AboutTab, QStringLiteral("ui_aboutTab")},
        {OptionsDlg::StatusTab, QStringLiteral("ui_statusTab")},
        {OptionsDlg::DownloadTab, QStringLiteral("ui_downloadTab")},
    };
    return names;
}

QString TabObjectName(OptionsDlg::TabName tab) {
    const auto& names = TabObjectNames();
    const auto found = names.find(tab);
    return found == names.end() ? QString() : found->second;
}

// The index of the page with that object name, or -1.
int FindTab(const QTabWidget* tabWidget, OptionsDlg::TabName tab) {
    const QString name = TabObjectName(tab);
    if (name.isEmpty()) {
        return -1;
    }
    for (int index = 0; index < tabWidget->count(); ++index) {
        if (tabWidget->widget(index)->objectName() == name) {
            return index;
        }
    }
    return -1;
}

}  // namespace

OptionsDlg::TabName findTabName(const QTabWidget* tabWidget, int index) {
    const QWidget* page = tabWidget->widget(index);
    if (page != nullptr) {
        for (const auto& [tab, name] : TabObjectNames()) {
            if (page->objectName() == name) {
                return tab;
            }
        }
    }
    TRACE_ASSERT(false);
    return static_cast<OptionsDlg::TabName>(-1);
}

bool deleteTabName(QTabWidget* tabWidget, OptionsDlg::TabName tab) {
    const int index = FindTab(tabWidget, tab);
    if (index < 0) {
        TRACE_ASSERT(false);
        return false;
    }
    QWidget* page = tabWidget->widget(index);
    tabWidget->removeTab(index);
    delete page;
    return true;
}

OptionsDlg::OptionsDlg(TabName startTab)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::OptionsDlg>()) {
    ui->setupUi(this);
    setWindowTitle(DisplayNames::ApplicationName());

    ui->ui_launchAtLoginCheckBox->setChecked(TheConfig->GetEnableUiAutoStart());
    ui->ui_allowCrashReportCheckBox->setChecked(TheConfig->GetEnableCrashReporting());

    // Bandwidth choices, fastest first; the first one not above the stored cap is selected.
    const std::pair<QString, int> choices[] = {
        //: Upload bandwidth choice without a limit
        {tr("Fastest possible"), INT_MAX},
        //: Upload bandwidth choice
        {tr("1024 kbps (Fast)"), 1024},
        //: Upload bandwidth choice
        {tr("512 kbps (Medium)"), 512},
        //: Upload bandwidth choice
        {tr("256 kbps (Slow)"), 256},
        //: Upload bandwidth choice
        {tr("128 kbps (Slowest)"), 128},
    };
    for (const auto& [text, kbps] : choices) {
        ui->ui_bandwidthDropDown->addItem(text, kbps);
    }
    const int allowed = TheConfig->GetUserAllowedBandwidthKbps();
    for (int index = 0; index < ui->ui_bandwidthDropDown->count(); ++index) {
        if (ui->ui_bandwidthDropDown->itemData(index).toInt() <= allowed) {
            ui->ui_bandwidthDropDown->setCurrentIndex(index);
            break;
        }
    }

    // A long account name is cut to the room beside Sign Out (whole in the tool tip) rather than
    // widening the dialog.
    ui->ui_accountNameLabel->setFullText(UploadStatus().getAccountText());
    ui->ui_languageGroupBox->hide();
    //: This is the menu action which launches the user's browser to the Brisko website.
    ui->ui_briskoButton->setText(tr("Go to music player"));

    connect(ui->ui_launchAtLoginText, &ClickableLabel::labelClicked, ui->ui_launchAtLoginCheckBox, &QCheckBox::click);
    connect(ui->ui_allowCrashReportText, &ClickableLabel::labelClicked, ui->ui_allowCrashReportCheckBox,
            &QCheckBox::click);
    connect(ui->ui_launchAtLoginCheckBox, &QCheckBox::clicked, this, &OptionsDlg::preferencesChanged);
    connect(ui->ui_allowCrashReportCheckBox, &QCheckBox::clicked, this, &OptionsDlg::preferencesChanged);
    connect(ui->ui_bandwidthDropDown, &QComboBox::currentIndexChanged, this, &OptionsDlg::preferencesChanged);
    connect(ui->ui_bandwidthDropDown, &QComboBox::activated, this, &OptionsDlg::bandwidthChosen);
    connect(ui->ui_allowCrashReportText, &QLabel::linkActivated, this, &OptionsDlg::crashReportHelpClicked);
    ui->ui_proxySettingsWidget->hide();

    // The music source line, and the upload page that does not apply.
    const MusicSources::Kind source = MusicSources::KindOf(TheConfig->GetMusicFilesSharing());
    QString sourceText;
    switch (source) {
        case MusicSources::Kind::kFolders:
            //: Music source: folders the user chose
            sourceText = tr("Folders");
            break;
        case MusicSources::Kind::kAppleLibrary:
            //: Music source: the Apple music player's library
            sourceText = tr("iTunes");
            break;
        case MusicSources::Kind::kRhythmbox:
            //: Music source: the Rhythmbox library
            sourceText = tr("Rhythmbox");
            break;
        case MusicSources::Kind::kNone:
        case MusicSources::Kind::kUnknown:
            break;
    }
    if (sourceText.isEmpty()) {
        ui->ui_whereKeepMusicText->hide();
        deleteTabName(ui->ui_tabWidget, UploadTab);
        ui->ui_uploadTab = nullptr;
    } else {
        //: Music source line of the Advanced tab; %1 is the source
        ui->ui_whereKeepMusicText->setText(
            tr("Location of my music collection: %1 - <a href=\"#\">Change</a>").arg(sourceText));
        deleteTabName(ui->ui_tabWidget, UploadEducationTab);
        ui->ui_uploadEducationTab = nullptr;
    }

    ui->ui_includePodcasts->setVisible(source == MusicSources::Kind::kAppleLibrary);
    ui->ui_includePodcasts->setChecked(!TheConfig->GetFilterOutPodcasts());

    connect(ui->ui_buttonBox, &QDialogButtonBox::clicked, this, &OptionsDlg::buttonClicked);
    connect(ui->ui_signOutButton, &QPushButton::clicked, this, &OptionsDlg::signOutButtonClicked);
    connect(ui->ui_briskoButton, &QPushButton::clicked, this, &OptionsDlg::showBrisko);
    connect(ui->ui_whereKeepMusicText, &QLabel::linkActivated, this, &OptionsDlg::changeSourceLinkClicked);
    if (ui->ui_uploadEducationTab != nullptr) {
        connect(ui->ui_uploadEducationTab, &UploadEducationWidget::startUploadClicked, this,
                &OptionsDlg::rerunUploadSetupWizard);
    }

    _preferencesChanged = false;
    _proxySettingsChanged = false;
    ui->ui_tabWidget->setCurrentIndex(tabIndexOf(startTab, ui->ui_tabWidget));

    ui->ui_logo->setPixmap(QPixmap(QStringLiteral(":/img/PrefpaneLogo.png")));

    // The upload tab hears of every refresh, the first one included.
    connect(ui->ui_uploadStatus, &StatusWidget::openStatusLink, this, &OptionsDlg::openStatusLink);
    if (ui->ui_uploadTab != nullptr) {
        connect(ui->ui_uploadStatus, &StatusWidget::statusUpdated, ui->ui_uploadTab,
                &UploadWidget::uploadStatusUpdated);
    }
    // Some status lines take several lines at the dialog's width ("Cannot connect to ... at the
    // moment; waiting to try again...", "Uploads are waiting: ..."): the room of the longest, and
    // of the bar, is kept, so that the tabs below never move when one comes or goes.
    ui->ui_uploadStatus->reserveStatusLines(2);
    // The music player button sits beside the bar: Tab reaches it before the lines below.
    ui->ui_uploadStatus->placeBesideBar(ui->ui_briskoButton);
    ui->ui_uploadStatus->setStatus(new UploadStatus);
    ui->ui_uploadStatus->keepRoomOfLongestLine();
    connect(ui->ui_downloadTab, &DownloadWidget::startDownload, this, &OptionsDlg::startDownload);
    connect(ui->ui_downloadTab, &DownloadWidget::openStatusLink, this, &OptionsDlg::openStatusLink);

    // Enter in a field, a list or a box presses OK; a push button that has the keyboard takes
    // Enter (and Space) itself, as it shows with its frame: Cancel cancels, Apply applies.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
    }
    if (QPushButton* ok = ui->ui_buttonBox->button(QDialogButtonBox::Ok)) {
        ok->setDefault(true);
    }

    // The window opens with the keyboard on its tabs, not on the first push button ("Go to music
    // player"), which would take Enter: Enter then presses OK, as in any dialog.
    ui->ui_tabWidget->tabBar()->setFocus(Qt::OtherFocusReason);

    resize(sizeHint());
    AppUtils::ShowAndPositionInCenter(this);
}

OptionsDlg::~OptionsDlg() = default;

int OptionsDlg::tabIndexOf(TabName tab, QTabWidget* tabWidget) {
    const int index = FindTab(tabWidget, tab);
    return index < 0 ? 0 : index;
}

int OptionsDlg::getChangeFlags(const std::set<std::string>& keys) {
    int flags = 0;
    if (keys.count(kManualSyncKey) != 0) {
        flags |= kRestartPeer;
    }
    if (keys.count(kLanguageKey) != 0) {
        flags |= kRestartUi;
    }
    return flags;
}

bool OptionsDlg::getTabChangedPreferences(TabName tab, std::set<std::string>& keys) {
    if (tab == UploadTab && ui->ui_uploadTab != nullptr) {
        return ui->ui_uploadTab->getChangedPreferences(keys);
    }
    return true;
}

bool OptionsDlg::collectTabChanges(TabName tab, int& flags) {
    std::set<std::string> keys;
    const bool result = getTabChangedPreferences(tab, keys);
    flags |= getChangeFlags(keys);
    return result;
}

bool OptionsDlg::applyChanges() {
    int flags = 0;
    QTabWidget* tabs = ui->ui_tabWidget;
    const int current = tabs->currentIndex();
    std::vector<int> order{current};
    for (int index = 0; index < tabs->count(); ++index) {
        if (index != current) {
            order.push_back(index);
        }
    }
    for (const int index : order) {
        const TabName tab = findTabName(tabs, index);
        if (static_cast<int>(tab) == -1 || !collectTabChanges(tab, flags)) {
            if (index != current) {
                tabs->setCurrentIndex(index);
            }
            return false;
        }
    }

    if ((flags & kRestartUi) != 0) {
        QMessageBox box(QMessageBox::Warning, DisplayNames::ApplicationName(),
                        //: Asked before a change that needs the program to restart
                        tr("The application will restart itself to apply this change. Do you want to proceed?"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        if (Prompts::Current().execMessageBox(box) != QMessageBox::Ok) {
            return false;
        }
    }

    if (_preferencesChanged) {
        if (!AppUtils::SetUiAutoStart(ui->ui_launchAtLoginCheckBox->isChecked())) {
            QMessageBox box(QMessageBox::Warning, DisplayNames::ApplicationName(),
                            //: Shown when the autostart entry could not be written or removed
                            tr("Could not update the \"start automatically\" preference.  Temporarily disable any "
                               "security software and try again."),
                            QMessageBox::Ok, this);
            Prompts::Current().execMessageBox(box);
        }
        AppUtils::SetCrashReporting(ui->ui_allowCrashReportCheckBox->isChecked());
    }

    // The automatic-upload box lives on the upload tab; without that tab it is left alone.
    if (ui->ui_uploadTab != nullptr) {
        TheConfig->SetManualSync(!ui->ui_uploadTab->isAutoUploadChecked());
    }

    const bool filterOut = !ui->ui_includePodcasts->isChecked();
    if (filterOut != TheConfig->GetFilterOutPodcasts()) {
        TheConfig->SetFilterOutPodcasts(filterOut);
        EmitSignal1(TheStatusSignals.podcastFilterChanged, filterOut);
    }

    if (_bandwidthChosen) {
        TheConfig->SetUserAllowedBandwidthKbps(ui->ui_bandwidthDropDown->currentData().toInt());
    }
    TheConfig->_prefs->Flush();

    if ((flags & kRestartUi) != 0) {
        emit restartUi(false);
        accept();
    } else if (flags != 0) {
        emit restartPeer(false);
        accept();
    }
    return true;
}

void OptionsDlg::buttonClicked(QAbstractButton* button) {
    switch (ui->ui_buttonBox->buttonRole(button)) {
        case QDialogButtonBox::AcceptRole:
            if (applyChanges()) {
                if (ui->ui_uploadTab != nullptr) {
                    ui->ui_uploadTab->confirmClose();
                }
                accept();
            }
            break;
        case QDialogButtonBox::ApplyRole:
            applyChanges();
            break;
        default:
            reject();
            break;
    }
}

void OptionsDlg::preferencesChanged() { _preferencesChanged = true; }

void OptionsDlg::proxySettingsChanged(bool) { _proxySettingsChanged = true; }

void OptionsDlg::bandwidthChosen() { _bandwidthChosen = true; }

void OptionsDlg::signOutButtonClicked() {
    reject();
    emit signOut(true);
}

void OptionsDlg::crashReportHelpClicked() {
    AppUtils::OpenInBrowser(AppUtils::GetHelpUrl(AppUtils::kHelpCrashReports));
}

void OptionsDlg::changeSourceLinkClicked() { emit rerunUploadSetupWizard(); }
