// The add-more panels of the Upload tab: what a user who already uploads can add, by music source.
// Folder sources (0, 4) extend the folder list; player libraries (2, 3) offer the new songs, the
// rest of the library or chosen playlists. A panel tells the tab how many songs its choice covers
// and whether Upload may be pressed; apply stores the choice and asks the core to upload it
// through TheStatusSignals. GUI thread.
#pragma once

#include <QWidget>

#include <memory>

class UploadStatus;

namespace Ui {
class OptionsAddMoreFolders;
class OptionsAddMorePlayer;
}  // namespace Ui

class OptionsAddMoreWidget : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Stores the choice and asks the core to upload it.
    virtual void apply() = 0;
    // Whether the panel holds a choice not applied yet.
    virtual bool hasPendingItems() = 0;

signals:
    void countChanged(int count);
    void enableApply(bool enable);

public slots:
    // Refreshes labels and counts from the tab's upload status.
    virtual void updateFromStatus(const UploadStatus& status) = 0;
};

// Folder sources: the folder chooser over SharedMusicFolders.
class OptionsAddMoreFolders : public OptionsAddMoreWidget {
    Q_OBJECT

public:
    explicit OptionsAddMoreFolders(QWidget* parent = nullptr);
    ~OptionsAddMoreFolders() override;

    // Stores every listed folder (a listed folder that is missing just now, e.g. on a disconnected
    // drive, is kept) and the count estimate of the new ones, then asks for the upload.
    void apply() override;
    // The listed folders differ from SharedMusicFolders, order aside.
    bool hasPendingItems() override;

public slots:
    void updateFromStatus(const UploadStatus& status) override;
    void processCountChanged(int count);

private:
    std::unique_ptr<Ui::OptionsAddMoreFolders> ui;
};

// Player libraries: new songs, the rest of the library, or chosen playlists.
class OptionsAddMorePlayer : public OptionsAddMoreWidget {
    Q_OBJECT

public:
    explicit OptionsAddMorePlayer(QWidget* parent = nullptr);
    ~OptionsAddMorePlayer() override;

    // Sends the checked choice to the core and unchecks it; nothing without a choice.
    void apply() override;
    bool hasPendingItems() override { return false; }

public slots:
    void updateFromStatus(const UploadStatus& status) override;
    void playlistButtonToggled(bool on);
    void selectionRadioClicked();
    void updateRemainingCount();

private:
    std::unique_ptr<Ui::OptionsAddMorePlayer> ui;
    int newCount = 0;
    int unselectedCount = 0;
};
