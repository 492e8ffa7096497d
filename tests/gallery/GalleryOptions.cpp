// The Options dialog at each tab, for a folder source, a player's library and no upload source.
#include <string>
#include <vector>

#include "Gallery.h"
#include "config/ConfigManager.h"
#include "ui/OptionsDlg.h"

namespace {

gallery::Shot Options(int source, OptionsDlg::TabName tab) {
    TheConfig->SetMusicFilesSharing(source);
    if (source == 0) {
        TheConfig->SetSharedMusicFolders(
            {ZynFilePath(ZynUtf8String("/home/someone/Music")), ZynFilePath(ZynUtf8String("/srv/music/live"))});
    }
    TheConfig->SetUserPurchasedTracksSince(12);
    TheConfig->SetTotalTrackCount(1234);
    return gallery::Own(std::make_unique<OptionsDlg>(tab));
}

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
    const Source sources[] = {{0, "folders", "folders"}, {3, "player", "a player's library"}, {1, "no-upload", "no upload source"}};
    for (const Source& source : sources) {
        const OptionsDlg::TabName upload = source.value == 1 ? OptionsDlg::UploadEducationTab : OptionsDlg::UploadTab;
        const Tab tabs[] = {{upload, "upload"}, {OptionsDlg::DownloadTab, "download"}, {OptionsDlg::AdvancedTab, "advanced"},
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
