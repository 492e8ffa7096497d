// The choice of the download folder: the music player's automatic-add folder, the user's music
// folder, or a folder the user picks. Reads and writes either the "all" or the "purchased" set of
// download preferences. GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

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
    void refreshLabels();
    int selectedKind() const;

    std::unique_ptr<Ui::DownloadLocationWidget> ui;
    QString _folderPath;
    bool _purchases = false;
};
