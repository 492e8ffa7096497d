// The setup wizard's thirteen pages; the scan results page for a folder source and for a player's
// library.
#include <QMetaEnum>

#include <string>

#include "Gallery.h"
#include "base/ZynString.h"
#include "config/ConfigManager.h"
#include "ui/SetupWizard.h"
#include "ui/WizardPage.h"

namespace {

ZynFilePath Path(const char* text) { return ZynFilePath(ZynUtf8String(text)); }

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
    auto wizard = std::make_unique<SetupWizard>(nullptr, id);
    WizardPage* page = wizard->page(id);
    if (page != nullptr) {
        page->enterPage();
    }
    return gallery::Shot{std::move(wizard), page};
}

const bool theWizardPages = [] {
    const QMetaEnum pages = QMetaEnum::fromType<SetupWizard::PageId>();
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        const std::string key = pages.valueToKey(id);
        const std::string name = "wizard-" + std::to_string(id < 10 ? 0 : 1) + std::to_string(id % 10) + "-" + key;
        if (id == SetupWizard::ScanResultsPage) {
            gallery::Registration(name + "-folders", "Setup wizard: " + key + " for folders", [id] { return Page(id, 0); });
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

}  // namespace
