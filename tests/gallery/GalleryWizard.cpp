// The setup wizard's thirteen pages; the scan results page for a folder source and for a player's
// library, the sign-in page with an error panel and the final page while songs upload.
#include <QMetaEnum>
#include <QTableView>

#include <string>

#include "Gallery.h"
#include "base/AccountSessionSignals.h"
#include "base/ZynString.h"
#include "config/ConfigManager.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/signin/LoginWidgetClientLogin.h"
#include "ui/wizard/PageClientLogin.h"
#include "ui/wizard/PageScanning.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

ZynFilePath Path(const char* text) { return ZynFilePath(ZynUtf8String(text)); }

// A count that never answers: the scanning page stays while it is drawn and checked (a real count
// of the sample folders ends at once and moves the page on, sometimes before the check is done).
class UnendingCount : public QuickFileCounterThread {
public:
    using QuickFileCounterThread::QuickFileCounterThread;
    // Stopped before its own class goes, as the base's destructor comes too late for that.
    ~UnendingCount() override { Stop(); }

protected:
    void count() override {}
};

gallery::Shot Page(int id, int musicSource) {
    TheConfig->SetMusicFilesSharing(musicSource);
    // What the music-source choice and the scan found: 1,503 songs (two folders, or a player's
    // library with three playlists), 240 of them in the online library already.
    if (musicSource == 0) {
        TheConfig->SetSharedMusicFolders({Path("/home/someone/Music"), Path("/srv/music/live")});
    } else {
        TheConfig->SetParsedPlaylistNames({Path("Road trip"), Path("Quiet evenings"), Path("Running")});
        TheConfig->SetParsedPlaylistExternalIds({Path("1001"), Path("1002"), Path("1003")});
        TheConfig->SetParsedPlaylistCounts({48, 120, 35});
    }
    TheConfig->SetMusicEstimationStatus(1503);
    TheConfig->SetUserSongsInLocker(240);
    PageScanning::SetCounterFactory([](QObject* parent, int mode, std::vector<ZynFilePath> folders) {
        return new UnendingCount(parent, mode, std::move(folders));
    });
    auto wizard = std::make_unique<SetupWizard>(nullptr, id);
    WizardPage* page = wizard->page(id);
    if (page != nullptr) {
        page->enterPage();
        // As the wizard runs a page: the keyboard on its first input, else on Next.
        page->prepareKeyboard();
    }
    return gallery::Shot{std::move(wizard), page};
}

const bool theWizardPages = [] {
    const QMetaEnum pages = QMetaEnum::fromType<SetupWizard::PageId>();
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        const std::string key = pages.valueToKey(id);
        const std::string name = "wizard-" + std::to_string(id < 10 ? 0 : 1) + std::to_string(id % 10) + "-" + key;
        if (id == SetupWizard::ScanResultsPage) {
            gallery::Registration(name + "-folders", "Setup wizard: " + key + " for folders",
                                  [id] { return Page(id, 0); });
            gallery::Registration(name + "-player", "Setup wizard: " + key + " for a player's library",
                                  [id] { return Page(id, 3); });
        } else {
            // Playlists come only from a player's library.
            const int source = id == SetupWizard::PlaylistsPage ? 3 : 0;
            gallery::Registration(name, "Setup wizard: " + key, [id, source] { return Page(id, source); });
        }
    }
    return true;
}();

// The sign-in page with the longest error panel, whose extra button takes the bonus button's place.
const gallery::Registration theSignInPanel("wizard-01-ClientLoginPage-panel",
                                           "Setup wizard: sign-in page, too many computers", [] {
                                               gallery::Shot shot = Page(SetupWizard::ClientLoginPage, 0);
                                               static_cast<PageClientLogin*>(shot.shown)
                                                   ->loginWidget()
                                                   ->onLoginAttemptComplete(
                                                       AccountSessionSignals::LOGIN_TOO_MANY_MACHINES, false);
                                               return shot;
                                           });

// The playlists page with the keyboard in the list, on its second playlist: the row shows it.
const gallery::Registration thePlaylistsKeyboard("wizard-06-PlaylistsPage-keyboard",
                                                 "Setup wizard: PlaylistsPage, the keyboard in the list", [] {
                                                     gallery::Shot shot = Page(SetupWizard::PlaylistsPage, 3);
                                                     auto* table = shot.shown->findChild<QTableView*>("ui_table");
                                                     table->setCurrentIndex(table->model()->index(1, 0));
                                                     shot.keyboardAt = table;
                                                     return shot;
                                                 });

// The final page once songs are uploading: the title and both paragraphs.
const gallery::Registration theFinalUploading("wizard-12-FinalPage-uploading",
                                              "Setup wizard: FinalPage while uploading", [] {
                                                  TheConfig->SetMusicFilesUploaded(12);
                                                  return Page(SetupWizard::FinalPage, 0);
                                              });

}  // namespace
