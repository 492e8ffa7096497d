/*
 * Checks MusicSharingSettingsWidget, the form for choosing what music to share. It covers which
 * radio the form preselects from the stored sharing kind and the sources found, and how the look
 * for sources runs on its own thread. It also covers the remaining-space label, the folder
 * chooser's start folder, checkDone and verifyInput. The fixture points HOME and the music folder
 * into scratch, installs scripted prompts that record folder asks and message-box texts, and
 * replaces the sources probe with one reporting sources present. StoredFolders and StoreFolders
 * convert the configured shared-folder list to and from plain strings.
 */
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "ui/common/MusicSharingSettingsWidget.h"
#include "ui/common/SelectFoldersWidget.h"

namespace {

class MusicSharingSettingsWidgetTest : public uitest::ConfigTest {
protected:
    MusicSharingSettingsWidgetTest() {
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
        prompts = uitest::ScriptedPrompts::Install();
        // The Apple library is there unless a test looks at this computer itself.
        MusicSharingSettingsWidget::SetSourcesProbe([](const std::function<bool()>&) {
            return MusicSharingSettingsWidget::SourcesPresent{true, true};
        });
    }
    ~MusicSharingSettingsWidgetTest() override {
        // Null puts back the widget's own look, so a later test reads this computer only when it
        // asks to.
        MusicSharingSettingsWidget::SetSourcesProbe(nullptr);
        Prompts::Install(nullptr);
    }

    std::string MakeFolder(const std::string& relative) {
        const std::string path = folder / relative;
        std::filesystem::create_directories(path);
        return path;
    }
    std::vector<std::string> StoredFolders() {
        std::vector<ZynFilePath> folders;
        config.GetSharedMusicFolders(folders);
        std::vector<std::string> texts;
        for (const ZynFilePath& path : folders) {
            texts.push_back(ZynUtf8String(path).c_str());
        }
        return texts;
    }
    void StoreFolders(const std::vector<std::string>& folders) {
        std::vector<ZynFilePath> paths;
        for (const std::string& path : folders) {
            paths.push_back(ZynFilePath(ZynUtf8String(path)));
        }
        config.SetSharedMusicFolders(paths);
    }
    static QRadioButton* Radio(MusicSharingSettingsWidget& widget, const char* name) {
        return widget.findChild<QRadioButton*>(name);
    }
    static SelectFoldersWidget* Chooser(MusicSharingSettingsWidget& widget) {
        return widget.findChild<SelectFoldersWidget*>("ui_selectFolders");
    }
    // Waits until the widget has looked for the sources of this computer.
    static void Looked(MusicSharingSettingsWidget& widget) {
        // An ASSERT inside a helper returns only from the helper, so a caller keeps running after
        // this fails.
        ASSERT_TRUE(uitest::WaitFor([&widget] { return !widget.isLookingForSources(); }));
    }

    testsupport::ScopedEnvironment environment;
    std::shared_ptr<uitest::PromptLog> prompts;
};

TEST_F(MusicSharingSettingsWidgetTest, FormTexts) {
    MusicSharingSettingsWidget widget(nullptr);
    EXPECT_EQ(widget.objectName(), "MusicSharingSettingsWidget");
    EXPECT_EQ(Radio(widget, "ui_shareITunesButton")->text(), "iTunes®");
    EXPECT_EQ(Radio(widget, "ui_shareWmpButton")->text(), "Rhythmbox");
    EXPECT_EQ(Radio(widget, "ui_shareMyMusicButton")->text(), "My Music folder");
    EXPECT_EQ(Radio(widget, "ui_selectFoldersButton")->text(), "Other folders");
    EXPECT_EQ(Chooser(widget)->toolTip(), "Drag folders or browse with Add folder button");
}

TEST_F(MusicSharingSettingsWidgetTest, OpensWithTheStoredSource) {
    struct Case {
        int stored;
        const char* selected;
        bool chooserShown;
    };
    // With the probe reporting sources, stored -1, 1 and 2 all preselect the first library radio.
    // Kinds 3 and 4 pick the next two radios, and 0 picks other folders, the only choice that
    // shows the chooser.
    const Case cases[] = {
        {-1, "ui_shareITunesButton", false}, {1, "ui_shareITunesButton", false},  {2, "ui_shareITunesButton", false},
        {3, "ui_shareWmpButton", false},     {4, "ui_shareMyMusicButton", false}, {0, "ui_selectFoldersButton", true},
    };
    // The music folder exists here, so kind 4 can be preselected.
    MakeFolder("Music");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        config.SetMusicFilesSharing(c.stored);
        MusicSharingSettingsWidget widget(nullptr);
        Looked(widget);
        EXPECT_TRUE(Radio(widget, c.selected)->isChecked());
        EXPECT_EQ(!Chooser(widget)->isHidden(), c.chooserShown);
    }
}

// A music folder that is not there is not preselected, also when it was the stored choice: the
// folder chooser is shown instead, and Next waits for a folder.
TEST_F(MusicSharingSettingsWidgetTest, AMissingMusicFolderIsNotPreselected) {
    // A probe that reports nothing present, so neither -1, 1 nor a stored 4 can settle on a
    // library or on the absent music folder.
    MusicSharingSettingsWidget::SetSourcesProbe(
        [](const std::function<bool()>&) { return MusicSharingSettingsWidget::SourcesPresent{}; });
    for (const int stored : {-1, 1, 4}) {
        SCOPED_TRACE(stored);
        config.SetMusicFilesSharing(stored);
        MusicSharingSettingsWidget widget(nullptr);
        Looked(widget);
        EXPECT_FALSE(Radio(widget, "ui_shareMyMusicButton")->isChecked());
        EXPECT_TRUE(Radio(widget, "ui_selectFoldersButton")->isChecked());
        EXPECT_FALSE(Chooser(widget)->isHidden());
        QSignalSpy done(&widget, &MusicSharingSettingsWidget::inputDone);
        EXPECT_FALSE(widget.checkDone()) << "no folder listed yet";
    }
}

TEST_F(MusicSharingSettingsWidgetTest, BeforeAnyChoiceTheFirstSourceThatExistsIsSelected) {
    // Null restores the real look, which here reads only the files each case creates under the
    // scratch folders.
    MusicSharingSettingsWidget::SetSourcesProbe(nullptr);
    environment.Set("XDG_DATA_HOME", folder / "share");
    const std::string appleFile = folder / "Music/iTunes/iTunes Music Library.xml";
    const std::string rhythmdb = folder / "share/rhythmbox/rhythmdb.xml";
    struct Case {
        const char* name;
        bool apple;
        bool rhythmbox;
        const char* selected;
    };
    const Case cases[] = {
        {"Apple library found", true, true, "ui_shareITunesButton"},
        {"Rhythmbox only", false, true, "ui_shareWmpButton"},
        {"music folder only", false, false, "ui_shareMyMusicButton"},
        {"nothing", false, false, "ui_selectFoldersButton"},
    };
    // The library is looked for at the configured path, which each case fills or leaves empty.
    config.SetITunesLibraryPath(ZynUtf8String(appleFile));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing, so files from an earlier case cannot change its result.
        std::filesystem::remove_all(folder / "Music");
        std::filesystem::remove_all(folder / "share");
        if (c.apple) {
            MakeFolder("Music/iTunes");
            std::ofstream(appleFile) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
        }
        if (std::string(c.name) == "music folder only") {
            MakeFolder("Music");
        }
        if (c.rhythmbox) {
            MakeFolder("share/rhythmbox");
            std::ofstream(rhythmdb) << "<?xml version=\"1.0\"?>\n<rhythmdb version=\"2.0\"></rhythmdb>\n";
        }
        for (const int stored : {-1, 1}) {  // not chosen yet; no upload source so far
            config.SetMusicFilesSharing(stored);
            MusicSharingSettingsWidget widget(nullptr);
            Looked(widget);
            EXPECT_TRUE(Radio(widget, c.selected)->isChecked()) << stored;
        }
    }
    // A chosen source stays chosen, whatever exists.
    config.SetMusicFilesSharing(2);
    MusicSharingSettingsWidget widget(nullptr);
    // Checked straight after construction without waiting for the look: a kind chosen before needs
    // no look to be selected.
    EXPECT_TRUE(Radio(widget, "ui_shareITunesButton")->isChecked());
}

// The look for the sources (which reads Rhythmbox's library, however large) runs on the widget's
// own thread: the window answers meanwhile and says that it looks, and preselects what was found
// once the look is over; a choice the user made meanwhile stays; a widget that goes while the look
// runs stops it and waits for its thread.
TEST_F(MusicSharingSettingsWidgetTest, TheSourcesAreLookedForOffTheWindowsThread) {
    // A look that lasts until the test lets it end (or until it is asked to stop).
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool stopSeen = false;
    bool over = false;
    // The probe blocks until it is released or the widget's stop callback returns true. It records
    // whether it ended by stop and that it ended, and always reports the same sources.
    MusicSharingSettingsWidget::SetSourcesProbe([&](const std::function<bool()>& stop) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!released && !(stop && stop())) {
            // A 1 ms timed wait, so the stop callback is polled even though nothing notifies when
            // stop is requested.
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        stopSeen = !released;
        over = true;
        return MusicSharingSettingsWidget::SourcesPresent{false, true, true};
    });
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };
    auto reset = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Clears the flags between blocks; the previous widget's look has ended by then.
        released = stopSeen = over = false;
    };
    MakeFolder("Music");
    config.SetMusicFilesSharing(-1);
    {
        // Should the window wait for the look, the look ends after 10 s, and the test fails rather
        // than hangs.
        std::atomic<bool> made{false};
        // made is atomic because this thread reads it while the main thread sets it. The thread
        // ends within 10 ms once construction has returned.
        std::thread rescue([&] {
            for (int i = 0; i < 1000 && !made; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!made) {
                release();
            }
        });
        MusicSharingSettingsWidget widget(nullptr);
        made = true;
        // Joined before any ASSERT can leave the block, so the thread never outlives the variables
        // it captures by reference.
        rescue.join();
        // Still looking here proves that the constructor returned before the probe was released.
        ASSERT_TRUE(widget.isLookingForSources()) << "the window waited for the look";
        auto* looking = widget.findChild<QLabel*>("ui_lookingLabel");
        ASSERT_NE(looking, nullptr);
        EXPECT_FALSE(looking->isHidden());
        EXPECT_EQ(looking->text(), "Looking for your music...");
        EXPECT_EQ(widget.cursor().shape(), Qt::BusyCursor);
        // The spy is created before release, so the inputDone that follows the preselection is
        // recorded.
        QSignalSpy done(&widget, &MusicSharingSettingsWidget::inputDone);
        EXPECT_FALSE(widget.checkDone()) << "nothing chosen yet";
        release();
        Looked(widget);
        EXPECT_TRUE(looking->isHidden());
        EXPECT_NE(widget.cursor().shape(), Qt::BusyCursor);
        EXPECT_TRUE(Radio(widget, "ui_shareWmpButton")->isChecked()) << "Rhythmbox's library comes first here";
        // Preselecting a found source completes the form, reported as inputDone(true).
        ASSERT_FALSE(done.isEmpty());
        EXPECT_TRUE(done.last().at(0).toBool());
    }
    {
        // The user chooses before the look is over: the choice stays.
        reset();
        MusicSharingSettingsWidget widget(nullptr);
        ASSERT_TRUE(widget.isLookingForSources());
        // A click while the look runs must not be overridden when the look's result arrives.
        Radio(widget, "ui_selectFoldersButton")->click();
        release();
        Looked(widget);
        EXPECT_TRUE(Radio(widget, "ui_selectFoldersButton")->isChecked());
        EXPECT_FALSE(Radio(widget, "ui_shareWmpButton")->isChecked());
    }
    {
        // The widget goes while the look runs: the look is asked to stop and is over once the
        // widget is gone; nothing reaches the widget that went.
        reset();
        {
            // Destroyed while its look is still blocked; the destructor must request the stop and
            // wait for the thread.
            MusicSharingSettingsWidget widget(nullptr);
            ASSERT_TRUE(widget.isLookingForSources());
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Read under the mutex right after destruction. over shows that the destructor waited for
        // the thread, and stopSeen shows that the look ended through stop, not release.
        EXPECT_TRUE(over);
        EXPECT_TRUE(stopSeen);
    }
    // Delivers anything still queued for the main thread, so nothing is left over for the next
    // test.
    uitest::DeliverQueued();
}

TEST_F(MusicSharingSettingsWidgetTest, TheRemainingSpaceFollowsTheAccountsLimits) {
    config.SetMusicFilesSharing(0);
    StoreFolders({MakeFolder("Songs")});
    MusicSharingSettingsWidget widget(nullptr);
    auto* label = widget.findChild<QLabel*>("ui_remainingSpaceLabel");
    ASSERT_NE(label, nullptr);
    // The sign-in brings the account's limits after the widget was made.
    config.SetLockerTrackLimit(50000);
    config.SetUserSongsInLocker(120);
    EXPECT_NE(label->text(), "Remaining space: 49,880 songs");
    // 50000 − 120 = 49,880. The label changes only when the login signal has been delivered
    // through the queue, not when the config changes.
    EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, AccountSessionSignals::LOGIN_OK, false);
    uitest::DeliverQueued();
    EXPECT_EQ(label->text(), "Remaining space: 49,880 songs");

    config.SetUserSongsInLocker(50000);
    // refreshRemainingSpace recomputes at once: 50000 − 50000 gives 0.
    widget.refreshRemainingSpace();
    EXPECT_EQ(label->text(), "Remaining space: 0 songs");
}

TEST_F(MusicSharingSettingsWidgetTest, TheFolderChooserStartsInTheMusicFolderElseHome) {
    for (bool withMusicFolder : {false, true}) {
        if (withMusicFolder) {
            MakeFolder("Music");
        }
        config.SetMusicFilesSharing(0);
        MusicSharingSettingsWidget widget(nullptr);
        // Cleared after construction, so only the ask made by addFolder is counted.
        prompts->folderAsks.clear();
        Chooser(widget)->addFolder();
        ASSERT_EQ(prompts->folderAsks.size(), 1u);
        // The chooser starts in the music folder when it exists, else in HOME, which is the
        // scratch folder.
        EXPECT_EQ(prompts->folderAsks[0].toStdString(),
                  "Select a folder to add|" + (withMusicFolder ? folder / "Music" : folder.Path()));
    }
}

TEST_F(MusicSharingSettingsWidgetTest, CheckDoneFollowsTheChoice) {
    config.SetMusicFilesSharing(-1);
    MusicSharingSettingsWidget widget(nullptr);
    QSignalSpy done(&widget, &MusicSharingSettingsWidget::inputDone);
    // Each library radio hides the chooser and completes the form on its own.
    for (const char* name : {"ui_shareITunesButton", "ui_shareWmpButton", "ui_shareMyMusicButton"}) {
        Radio(widget, name)->click();
        EXPECT_TRUE(Chooser(widget)->isHidden()) << name;
        EXPECT_TRUE(widget.checkDone()) << name;
    }
    // Other folders: complete only with a folder listed; the chooser shows, and a change of the
    // list is checked at once.
    Radio(widget, "ui_selectFoldersButton")->click();
    EXPECT_FALSE(Chooser(widget)->isHidden());
    EXPECT_FALSE(widget.checkDone());
    done.clear();
    // Adding a folder to the list emits inputDone(true) at once, without a call to checkDone.
    Chooser(widget)->processPathsAndAddToList({QString::fromStdString(MakeFolder("Songs"))});
    ASSERT_FALSE(done.isEmpty());
    EXPECT_TRUE(done.last().at(0).toBool());
    // checkDone also emits inputDone with its result.
    EXPECT_TRUE(widget.checkDone());
    ASSERT_FALSE(done.isEmpty());
    EXPECT_TRUE(done.last().at(0).toBool());
}

TEST_F(MusicSharingSettingsWidgetTest, StoresTheChosenLibraryOrFolder) {
    const std::string music = MakeFolder("Music");
    const std::string songs = MakeFolder("Songs");
    struct Case {
        const char* radio;
        int type;
        std::vector<std::string> folders;
    };
    // Traced from the cases: the two libraries store kinds 2 and 3 with an empty folder list. The
    // music radio stores 4 with the music folder as the only folder, and other folders stores 0
    // with the listed folder.
    const Case cases[] = {
        {"ui_shareITunesButton", 2, {}},
        {"ui_shareWmpButton", 3, {}},
        {"ui_shareMyMusicButton", 4, {music}},
        {"ui_selectFoldersButton", 0, {songs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        config.SetMusicFilesSharing(0);
        StoreFolders({songs});
        MusicSharingSettingsWidget widget(nullptr);
        Radio(widget, c.radio)->click();
        bool restart = false;
        // A check without storing.
        EXPECT_TRUE(widget.verifyInput(restart, false, true));
        EXPECT_EQ(config.GetMusicFilesSharing(), 0);
        EXPECT_EQ(restart, c.type != 0);
        EXPECT_TRUE(widget.verifyInput(restart, true, true));
        EXPECT_EQ(config.GetMusicFilesSharing(), c.type);
        EXPECT_EQ(StoredFolders(), c.folders);
        // A valid choice shows no message box.
        EXPECT_TRUE(prompts->boxTexts.empty());
    }
}

TEST_F(MusicSharingSettingsWidgetTest, RefusesAChoiceWithoutAUsableFolder) {
    const std::string kept = MakeFolder("Kept");
    const std::string gone = folder / "Gone";
    struct Case {
        const char* name;
        const char* radio;
        std::vector<std::string> listed;
        const char* text;
    };
    // Each refusal shows one box. The "empty list" text is the shared sentence alone, with its
    // leading space.
    const Case cases[] = {
        {"no music folder",
         "ui_shareMyMusicButton",
         {kept},
         "Default music folder not found. Please choose at least one folder to share."},
        {"empty list", "ui_selectFoldersButton", {}, " Please choose at least one folder to share."},
        {"vanished folder",
         "ui_selectFoldersButton",
         {kept, gone},
         "Selected folder(s) not found. Please choose at least one folder to share."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxTexts.clear();
        // Gone is created before the widget and removed after the click, so the widget lists it
        // but it is missing when verifyInput runs. The music folder is never made here.
        MakeFolder("Gone");
        config.SetMusicFilesSharing(3);
        StoreFolders(c.listed);
        MusicSharingSettingsWidget widget(nullptr);
        Radio(widget, c.radio)->click();
        std::filesystem::remove(gone);
        bool restart = false;
        EXPECT_FALSE(widget.verifyInput(restart, true, true));
        EXPECT_TRUE(restart);  // the type differs from the stored one, refused or not
        ASSERT_EQ(prompts->boxTexts.size(), 1u);
        EXPECT_EQ(prompts->boxTexts[0], c.text);
        // A refused choice stores nothing: the kind and the folder list stay as they were before.
        EXPECT_EQ(config.GetMusicFilesSharing(), 3);
        EXPECT_EQ(StoredFolders(), c.listed);
    }
}

}  // namespace
