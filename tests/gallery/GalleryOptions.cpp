// The Options dialog at each tab, for a folder source, a player's library and no upload source.
#include <QMenu>
#include <QPushButton>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Gallery.h"
#include "base/GlobalSignals.h"
#include "config/ConfigManager.h"
#include "ui/common/NoteLabel.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/options/OptionsDlg.h"
#include "ui/options/UploadWidget.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/SignInState.h"

namespace {

gallery::Shot Options(int source, OptionsDlg::TabName tab) {
    TheConfig->SetMusicFilesSharing(source);
    std::map<std::string, int> countByFolder;
    if (source == 0) {
        TheConfig->SetSharedMusicFolders(
            {ZynFilePath(ZynUtf8String("/home/someone/Music")), ZynFilePath(ZynUtf8String("/srv/music/live"))});
        countByFolder = {{"/home/someone/Music", 25}, {"/srv/music/live", 12}};
    }
    // An upload under way: 1,180 of 1,500 songs, three that failed, 37 new and 120 not selected.
    TheConfig->SetFirstScanComplete(true);
    TheConfig->SetMusicEstimationStatus(1503);
    TheConfig->SetMusicFilesUploaded(1180);
    TheConfig->SetMusicFilesWithErrors(3);
    auto* selection = new StatusSignals::FileSelectionDesc;
    selection->newCount = 37;
    selection->unselectedCount = 120;
    selection->countByKey = std::move(countByFolder);
    SelectionStatus::Instance()->setFileSelection(selection);
    return gallery::Own(std::make_unique<OptionsDlg>(tab));
}

// While the automatic sign-in waits to try again, the status line says so on two lines: the tabs
// stay where they are.
const gallery::Registration theWaiting("options-folders-upload-waiting",
                                       "Options, upload tab, while the sign-in waits to try again", [] {
                                           SignInState::Set(SignInState::State::WaitingToRetry);
                                           gallery::Shot shot = Options(0, OptionsDlg::UploadTab);
                                           // Back to normal once the window is drawn and checked.
                                           QObject::connect(shot.shown, &QObject::destroyed,
                                                            [] { SignInState::Set(SignInState::State::Settled); });
                                           return shot;
                                       });

// Upload pressed, and the core stored the choice at once: the line beside the button says so and
// has the keyboard, which the button handed it.
const gallery::Registration theUploadPressed(
    "options-folders-upload-pressed", "Options, upload tab, once a press of Upload was added to the uploads", [] {
        gallery::Shot shot = Options(0, OptionsDlg::UploadTab);
        auto* tab = shot.shown->findChild<UploadWidget*>(QStringLiteral("ui_uploadTab"));
        tab->applyWanted(true);
        shot.shown->findChild<QPushButton*>(QStringLiteral("ui_uploadButton"))->click();
        EmitSignal1(TheStatusSignals.uploadChoiceStored, StatusSignals::CHOICE_UNSELECTED_SONGS);
        EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(0));
        shot.keyboardAt = shot.shown->findChild<NoteLabel*>(QStringLiteral("ui_choiceLabel"));
        return shot;
    });

// Without a tray, Options carries the tray menu behind its "Menu" button.
const gallery::Registration theNoTray("options-no-tray", "Options on a desktop without a tray", [] {
    gallery::Shot shot = Options(0, OptionsDlg::UploadTab);
    auto* dialog = static_cast<OptionsDlg*>(shot.shown);
    auto* menu = new QMenu(dialog);
    menu->addAction(QStringLiteral("Quit"));
    TrayMenuButton::Attach(dialog, menu);
    return shot;
});

// The Download tab while a download runs (its status line with the Cancel link), and with the
// automatic download of purchases on (its description with the link that changes the location).
const gallery::Registration theDownloadRunning("options-folders-download-running",
                                               "Options, download tab, while a download runs", [] {
                                                   TheConfig->SetDownloadMusic(true);
                                                   TheConfig->SetMusicTotalFilesToDownload(1234);
                                                   TheConfig->SetMusicFilesDownloaded(412);
                                                   return Options(0, OptionsDlg::DownloadTab);
                                               });

// A download held back by a full disk: the explanation with its (long) folder fits the tab.
const gallery::Registration theDownloadDiskFull(
    "options-folders-download-disk-full", "Options, download tab, while a full disk holds the download back", [] {
        TheConfig->SetDownloadMusic(true);
        TheConfig->SetMusicTotalFilesToDownload(1234);
        TheConfig->SetMusicFilesDownloaded(412);
        TheConfig->SetDownloadDiskFullFolder(
            "/media/someone/external-music-disk/Downloads/音楽コレクション・家族の思い出と旅の歌 Μουσική συλλογή");
        return Options(0, OptionsDlg::DownloadTab);
    });

// A downloaded file the start-up repair had to leave under its hidden name: the line naming it,
// with its (long) path shortened in the middle, fits the tab.
const gallery::Registration theDownloadLeftHidden(
    "options-folders-download-left-hidden", "Options, download tab, a download file left under its hidden name", [] {
        TheConfig->SetDownloadMusic(false);
        TheConfig->AddDownloadLeftHidden(
            "/media/someone/external-music-disk/Downloads/The Lanterns/First Songs (Live at the Harbour Hall)/"
            ".01 Morning Light (Second Night, Encore).mp3.download");
        return Options(0, OptionsDlg::DownloadTab);
    });

const gallery::Registration theDownloadAuto("options-folders-download-auto",
                                            "Options, download tab, purchases downloaded automatically", [] {
                                                TheConfig->SetDownloadPurchasedAuto(true);
                                                TheConfig->SetDownloadPurchasedLocation(2);
                                                return Options(0, OptionsDlg::DownloadTab);
                                            });

const bool theOptionsTabs = [] {
    struct Source {
        int value;
        const char* name;
        const char* caption;
    };
    struct Tab {
        OptionsDlg::TabName tab;
        const char* name;
    };
    const Source sources[] = {
        {0, "folders", "folders"}, {3, "player", "a player's library"}, {1, "no-upload", "no upload source"}};
    for (const Source& source : sources) {
        const OptionsDlg::TabName upload = source.value == 1 ? OptionsDlg::UploadEducationTab : OptionsDlg::UploadTab;
        const Tab tabs[] = {{upload, "upload"},
                            {OptionsDlg::DownloadTab, "download"},
                            {OptionsDlg::AdvancedTab, "advanced"},
                            {OptionsDlg::AboutTab, "about"}};
        for (const Tab& tab : tabs) {
            const int value = source.value;
            const OptionsDlg::TabName name = tab.tab;
            gallery::Registration(std::string("options-") + source.name + "-" + tab.name,
                                  std::string("Options, ") + tab.name + " tab, for " + source.caption,
                                  [value, name] { return Options(value, name); });
        }
    }
    return true;
}();

}  // namespace
