// The choice of the download folder: the music player's automatic-add folder, the user's music
// folder, or a folder the user picks. Reads and writes either the "all" or the "purchased" set of
// download preferences. GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QKeyEvent;
class QLabel;
class QRadioButton;

namespace Ui {
class DownloadLocationWidget;
}

class DownloadLocationWidget : public QWidget {
    Q_OBJECT

public:
    // Stored download location kinds.
    enum DownloadLocationType { kNotChosen = 0, kITunesAutoAdd = 1, kMyMusic = 2, kSelectedFolder = 3 };

    DownloadLocationWidget(QWidget* parent, bool autoDownload);
    ~DownloadLocationWidget() override;

    // The folder that a download starts into; empty (with an ERROR line) when none can be given.
    static QString getComputedDownloadLocation(bool purchases);
    // The user's music folder for downloads: the stored one when it exists, else the desktop's
    // music folder, created when it is missing (it is the user's own folder) and then stored.
    // Empty when there is none; then `reason` (when given) says why.
    static QString MyMusicDownloadFolder(QString* reason = nullptr);

    // Whether the chosen location can take a download: for the music folder, that it exists or
    // could be created; for "I'll select a folder", that a folder is picked (the folder chooser
    // asks for one when none is). When not, the widget says why below the choices and answers
    // false.
    bool checkChosenLocation();

    // Which preference set the widget works on; reload the path and radios after changing it.
    void setPurchases(bool purchases) { _purchases = purchases; }
    void setAutoDownload(bool autoDownload);
    // The text beside the automatic-download box (the box stays hidden unless an owner shows it).
    void setAutoDownloadText(const QString& text);
    QString autoDownloadText() const;
    // Reads the stored folder path of the current preference set.
    void loadFolderPath();
    void loadRadioButtonsFromConfig();
    const QString& folderPath() const { return _folderPath; }

public slots:
    void save();
    void saveToPurchasedAndAll();
    void selectFolderRadioClicked();
    void changeLocationClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks for a folder; true when the user chose one.
    bool chooseFolder();
    // The three choices, top to bottom.
    QList<QRadioButton*> choices() const;
    // Arrow keys move between the choices without a click (so no folder chooser opens); Enter on
    // "I'll select a folder" without a folder clicks it. True when the key was used.
    bool handleChoiceKey(QRadioButton* radio, const QKeyEvent& key);
    void refreshLabels();
    int selectedKind() const;

    std::unique_ptr<Ui::DownloadLocationWidget> ui;
    QLabel* _locationError = nullptr;  // why the chosen location cannot be used; hidden until then
    QString _folderPath;
    bool _purchases = false;
};
