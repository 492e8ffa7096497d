// Shared set-up of the options dialog and Upload tab tests: scripted message boxes (answered by
// button text), a browser recorder, a spy on the upload commands that the windows send to the
// core, and a fixture whose home, configuration and data folders lie in the test's scratch folder
// (so autostart entries and the music folder never touch the real ones).
#pragma once

#include <QUrl>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "ui/common/AppUtils.h"
#include "ui/common/Prompts.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/status/StatusSingletons.h"

namespace uitest {

// Records the upload commands and the podcast filter changes, delivered at once on the emitter's
// thread.
class UploadCommandSpy {
public:
    UploadCommandSpy() {
        _connectors.Connect<Connector0>(TheStatusSignals.uploadNewSongs, &UploadCommandSpy::OnNewSongs);
        _connectors.Connect<Connector0>(TheStatusSignals.uploadUnselectedSongs, &UploadCommandSpy::OnUnselected);
        _connectors.Connect<Connector1>(TheStatusSignals.uploadPlaylists, &UploadCommandSpy::OnPlaylists);
        _connectors.Connect<Connector1>(TheStatusSignals.podcastFilterChanged, &UploadCommandSpy::OnPodcasts);
    }
    void OnNewSongs() { commands.push_back("new"); }
    void OnUnselected() { commands.push_back("unselected"); }
    void OnPlaylists(std::vector<std::string> ids) {
        commands.push_back("playlists");
        playlists.push_back(std::move(ids));
    }
    void OnPodcasts(bool filterOut) { podcastFilter.push_back(filterOut); }

    std::vector<std::string> commands;
    std::vector<std::vector<std::string>> playlists;
    std::vector<bool> podcastFilter;

private:
    ConnectorGroup<UploadCommandSpy> _connectors{this, nullptr};
};

class OptionsTest : public ConfigTest {
protected:
    OptionsTest() {
        environment.Set("HOME", folder / "home");
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        environment.Set("XDG_DATA_HOME", folder / "data");
        environment.Set("XDG_CACHE_HOME", folder / "cache");
        std::filesystem::create_directories(folder / "home");
        PlaceProgram(config, folder / "program");
        config.SetITunesMusicFolderPath(ZynUtf8String(""));
    }
    void SetUp() override {
        DestroyStatusSingletons();
        CreateStatusSingletons();
        prompts = ScriptedPrompts::Install();
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        QuickFileCounterThread::StopBackgroundCounts();
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
        DestroyStatusSingletons();
    }

    // The next message boxes are answered by clicking these buttons.
    void Answer(std::deque<QString> buttons) { prompts->clicks = std::move(buttons); }
    // Makes a folder in the scratch folder and gives its path.
    QString MakeFolder(const std::string& relative) {
        const std::string path = folder / relative;
        std::filesystem::create_directories(path);
        return QString::fromStdString(path);
    }
    static ZynFilePath Path(const QString& text) { return ZynFilePath(ZynUtf8String(text.toUtf8().toStdString())); }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<PromptLog> prompts;
    std::vector<QUrl> opened;
    UploadCommandSpy spy;
};

}  // namespace uitest
