/*
 * Checks DownloadLocationWidget. First, which of its three radios it preselects from the stored
 * location kind. Then the texts it shows for the stored folder, how the folder prompt and the save
 * methods write the two configuration sets ("all" and "purchased"), and how
 * getComputedDownloadLocation turns a kind into a folder. The fixture points HOME, the config
 * folder and the music folder into the scratch folder. Tests that script the folder prompt keep
 * the returned PromptLog in prompts and read the recorded asks from it.
 */
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "base/Trace.h"
#include "ui/common/DownloadLocationWidget.h"

namespace {

class DownloadLocationWidgetTest : public uitest::ConfigTest {
protected:
    DownloadLocationWidgetTest() {
        environment.Set("HOME", folder.Path());
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        environment.Set("XDG_MUSIC_DIR", folder / "Music");
    }
    // Removes any scripted prompts after every test, including tests that installed none, so a
    // script can never answer a prompt in a later test.
    void TearDown() override { Prompts::Install(nullptr); }

    static QRadioButton* Radio(DownloadLocationWidget& widget, const char* name) {
        // findChild gives null when no child has that object name, and the callers dereference the
        // result at once, so these names have to match the widget's object names.
        return widget.findChild<QRadioButton*>(name);
    }
    // Which radio is checked: "iTunes", "music", "select" or "" for none.
    static std::string Checked(DownloadLocationWidget& widget) {
        if (Radio(widget, "ui_iTunesRadio")->isChecked())
            return "iTunes";
        if (Radio(widget, "ui_musicFolderRadio")->isChecked())
            return "music";
        if (Radio(widget, "ui_selectFolderRadio")->isChecked())
            return "select";
        return "";
    }
    std::shared_ptr<uitest::PromptLog> prompts;
    testsupport::ScopedEnvironment environment;
};

TEST_F(DownloadLocationWidgetTest, PreselectionFollowsTheStoredKind) {
    struct Case {
        int kind;
        bool iTunesKnown;
        std::string checked;
        bool error;
    };
    // Traced from the cases: kinds 0 and 1 check the iTunes radio when the library path is known,
    // and kind 0 falls back to the music radio when it is empty. Kind 2 checks the music radio and
    // kind 3 the select radio. The unknown kind 7 checks none and logs one error.
    const Case cases[] = {
        {0, true, "iTunes", false}, {0, false, "music", false}, {1, true, "iTunes", false},
        {2, true, "music", false},  {3, true, "select", false}, {7, true, "", true},
    };
    for (const Case& c : cases) {
        // An empty library path is the unknown case; the iTunes radio must be hidden exactly then.
        config.SetITunesMusicFolderPath(ZynUtf8String(c.iTunesKnown ? "/home/u/Music/iTunes" : ""));
        config.SetDownloadAllLocation(c.kind);
        config.SetDownloadPurchasedLocation(c.kind == 2 ? 3 : 2);  // the other set never leaks in
        // Cleared per case, so the error count at the end belongs only to this case's widget
        // construction.
        log.Clear();
        DownloadLocationWidget widget(nullptr, false);
        EXPECT_EQ(Checked(widget), c.checked) << c.kind;
        EXPECT_EQ(Radio(widget, "ui_iTunesRadio")->isHidden(), !c.iTunesKnown);
        // Only kind 7 may log the unknown-location error, once; every valid kind must log nothing.
        EXPECT_EQ(log.Count(TRACE_ERROR, "Unknown download location: 7"), c.error ? 1u : 0u);
    }
}

TEST_F(DownloadLocationWidgetTest, FormAndFolderLabels) {
    config.SetDownloadAllLastPath(ZynUtf8String("/home/u/Downloads/Tunes"));
    DownloadLocationWidget widget(nullptr, true);
    // With true as the second argument, the auto-download checkbox is hidden yet starts checked.
    EXPECT_TRUE(widget.findChild<QCheckBox*>("ui_autoDownloadCheckbox")->isHidden());
    EXPECT_TRUE(widget.findChild<QCheckBox*>("ui_autoDownloadCheckbox")->isChecked());
    EXPECT_EQ(widget.findChild<QLabel*>("ui_autoDownloadText")->text(), "Automatically download new purchases");
    EXPECT_EQ(Radio(widget, "ui_musicFolderRadio")->text(), "My Music folder");
    // The radio text shows only the last component of the stored path, followed by " - ", while
    // the tooltip carries the whole path.
    EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->text(), "Selected folder: Tunes - ");
    EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->toolTip(), "Selected folder: /home/u/Downloads/Tunes");
    EXPECT_FALSE(widget.findChild<QLabel*>("ui_changeLocationLabel")->isHidden());

    // Switching to purchases and reloading reads the purchased set, which has no stored path here.
    // The radio therefore falls back to its plain prompt text, and the change-location link is
    // hidden.
    widget.setPurchases(true);
    widget.loadFolderPath();
    EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->text(), "I'll select a folder");
    EXPECT_TRUE(widget.findChild<QLabel*>("ui_changeLocationLabel")->isHidden());
}

TEST_F(DownloadLocationWidgetTest, CancelledChooserBringsTheStoredRadioBack) {
    config.SetITunesMusicFolderPath(ZynUtf8String(""));
    config.SetDownloadAllLocation(2);
    prompts = uitest::ScriptedPrompts::Install();
    DownloadLocationWidget widget(nullptr, false);
    // Clicking the select radio opens the folder prompt at once. The script sets no chosenFolder,
    // so no folder comes back, the radio for stored kind 2 is checked again, and no path is kept.
    Radio(widget, "ui_selectFolderRadio")->click();
    ASSERT_EQ(prompts->folderAsks.size(), 1u);
    // A recorded ask is the prompt title and the start folder joined by "|"; only the title is
    // checked here.
    EXPECT_TRUE(prompts->folderAsks[0].startsWith("Choose folder to download music|"));
    EXPECT_EQ(Checked(widget), "music");
    EXPECT_TRUE(widget.folderPath().isEmpty());
}

TEST_F(DownloadLocationWidgetTest, ChangeLocationChecksTheSelectRadioAndSaveWritesItsSet) {
    config.SetITunesMusicFolderPath(ZynUtf8String(""));
    config.SetDownloadAllLastPath(ZynUtf8String("/old/place"));
    config.SetDownloadAllLocation(2);
    prompts = uitest::ScriptedPrompts::Install();
    prompts->chosenFolder = "/new/Songs";
    DownloadLocationWidget widget(nullptr, false);
    // Emitting linkActivated with "#change" acts as a click on the link. The prompt starts in the
    // stored last path, and the scripted folder checks the select radio.
    emit widget.findChild<QLabel*>("ui_changeLocationLabel")->linkActivated("#change");
    EXPECT_EQ(prompts->folderAsks, std::vector<QString>{"Choose folder to download music|/old/place"});
    EXPECT_EQ(Checked(widget), "select");

    widget.save();
    // Kind 3 is the selected-folder kind, and the chosen folder becomes the stored last path of
    // the "all" set.
    EXPECT_EQ(config.GetDownloadAllLocation(), 3);
    ZynUtf8String path;
    config.GetDownloadAllLastPath(path);
    EXPECT_EQ(path.str(), "/new/Songs");
    EXPECT_EQ(config.GetDownloadPurchasedLocation(), 0);  // the other set is untouched

    // Purchases: location, automatic flag and path; then both sets at once.
    DownloadLocationWidget purchases(nullptr, true);
    purchases.setPurchases(true);
    purchases.loadFolderPath();
    // Purchases mode is set first and then the path and radios are loaded, so the radios reflect
    // the purchased set and not the "all" set the widget started from.
    purchases.loadRadioButtonsFromConfig();
    Radio(purchases, "ui_musicFolderRadio")->setChecked(true);
    purchases.save();
    EXPECT_EQ(config.GetDownloadPurchasedLocation(), 2);
    // The hidden checkbox started checked, so saving the purchased set records automatic downloads
    // as on, while the "all" set keeps kind 3.
    EXPECT_TRUE(config.GetDownloadPurchasedAuto());
    EXPECT_EQ(config.GetDownloadAllLocation(), 3);

    // The first widget now writes its choice, kind 3 and "/new/Songs", into the purchased set as
    // well, and the purchased auto flag ends up false.
    widget.saveToPurchasedAndAll();
    EXPECT_EQ(config.GetDownloadPurchasedLocation(), 3);
    EXPECT_FALSE(config.GetDownloadPurchasedAuto());
    config.GetDownloadPurchasedLastPath(path);
    EXPECT_EQ(path.str(), "/new/Songs");
    EXPECT_EQ(config.GetDownloadAllLocation(), 3);
}

TEST_F(DownloadLocationWidgetTest, ComputedLocation) {
    const std::string iTunes = folder / "iTunes";
    // Both localized auto-add folders exist; the widget returns the one it logs as "da".
    std::filesystem::create_directories(iTunes + "/Automatisch zu iTunes hinzufügen");
    std::filesystem::create_directories(iTunes + "/Føj automatisk til iTunes");
    config.SetITunesMusicFolderPath(ZynUtf8String(iTunes));
    config.SetDownloadPurchasedLocation(1);
    EXPECT_EQ(DownloadLocationWidget::getComputedDownloadLocation(true),
              QString::fromStdString(iTunes + "/Føj automatisk til iTunes"));
    EXPECT_TRUE(log.Contains("Found iTunes directory for da"));

    // With the whole folder gone, the English auto-add name is assumed and returned although that
    // folder does not exist.
    std::filesystem::remove_all(iTunes);
    EXPECT_EQ(DownloadLocationWidget::getComputedDownloadLocation(true),
              QString::fromStdString(iTunes + "/Automatically Add to iTunes"));
    EXPECT_TRUE(log.Contains("Could not find iTunes autoadd directory, assuming English"));

    // Kind 2 resolves to the stored My Music folder, which is created first so that it is used as
    // it stands.
    config.SetMyMusicFolder(ZynFilePath(ZynUtf8String(iTunes.c_str())));
    std::filesystem::create_directories(iTunes);
    config.SetDownloadAllLocation(2);
    EXPECT_EQ(DownloadLocationWidget::getComputedDownloadLocation(false), QString::fromStdString(iTunes));
    config.SetDownloadAllLocation(3);
    config.SetDownloadAllLastPath(ZynUtf8String("/x/Downloads"));
    EXPECT_EQ(DownloadLocationWidget::getComputedDownloadLocation(false), "/x/Downloads");

    // Kind 0 is rejected for the "all" set: the result is an empty QString and exactly one error
    // is logged.
    config.SetDownloadAllLocation(0);
    EXPECT_EQ(DownloadLocationWidget::getComputedDownloadLocation(false), QString());
    EXPECT_EQ(log.Count(TRACE_ERROR, "Unknown download location: 0"), 1u);
}

// The music folder as a download location: used when it exists, else created as the user's own
// new folders are (0777 masked by the umask) and stored; when it cannot be created, the widget says
// why and the computed location is empty.
TEST_F(DownloadLocationWidgetTest, AMissingMusicFolderIsCreatedOrTheReasonShown) {
    const std::string music = folder / "Music";
    const struct {
        const char* name;
        std::string stored;    // the MyMusicFolder preference before
        std::string obstacle;  // a file put where the folder goes
        bool usable;
    } cases[] = {
        {"exists", music, "", true},
        {"never known", "", "", true},
        {"removed since", folder / "Gone", "", true},
        {"a file in the way", "", music, false},
    };
    // Every case computes kMyMusic; the cases differ only in the stored preference and in what is
    // on disk.
    config.SetDownloadAllLocation(DownloadLocationWidget::kMyMusic);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no music folder. Only "exists" recreates it, and "a file in the
        // way" puts a plain file at that path so that creating the folder fails.
        std::filesystem::remove_all(music);
        if (std::string(c.name) == "exists") {
            std::filesystem::create_directories(music);
        }
        if (!c.obstacle.empty()) {
            std::ofstream(c.obstacle) << "file";
        }
        // An empty preference and a preference naming a folder that is gone both lead to the XDG
        // music folder being used.
        config.SetMyMusicFolder(ZynFilePath(ZynUtf8String(c.stored.c_str())));
        log.Clear();
        // The umask 027 applies only around the call, so a created folder must get 0777 & ~027 =
        // 0750. The previous mask is restored before any expectation can return early.
        const mode_t previous = umask(027);
        const QString computed = DownloadLocationWidget::getComputedDownloadLocation(false);
        umask(previous);
        if (c.usable) {
            EXPECT_EQ(computed.toStdString(), music);
            struct stat info;
            ASSERT_EQ(stat(music.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            if (std::string(c.name) != "exists") {
                EXPECT_EQ(info.st_mode & 0777, 0750u);
                EXPECT_EQ(log.Count(TRACE_INFO, "Created the music folder " + music), 1u) << log.Dump();
            }
            // The folder actually used is written back as the preference, replacing an empty or
            // stale value.
            EXPECT_EQ(ZynUtf8String(config.GetMyMusicFolder()).str(), music);
        } else {
            EXPECT_TRUE(computed.isEmpty());
            // Only the prefix is matched, because the text after ": " is the system's reason for
            // the failure.
            EXPECT_EQ(log.CountContaining("Could not create the music folder " + music + ": "), 1u) << log.Dump();
            EXPECT_EQ(log.CountContaining("No music folder to download into: Your music folder " + music), 1u);
        }

        // The widget: no complaint for a usable folder or for another choice.
        DownloadLocationWidget widget(nullptr, false);
        auto* error = widget.findChild<QLabel*>("ui_locationErrorLabel");
        ASSERT_NE(error, nullptr);
        // checkChosenLocation and the visibility of the error label must agree with the computed
        // result of each case.
        EXPECT_EQ(widget.checkChosenLocation(), c.usable);
        EXPECT_EQ(error->isHidden(), c.usable);
        if (!c.usable) {
            EXPECT_TRUE(error->text().contains(QString::fromStdString(music))) << error->text().toStdString();
            // "I'll select a folder" without a folder asks for one first.
            const auto prompts = uitest::ScriptedPrompts::Install();
            prompts->chosenFolder = QString::fromStdString(folder / "Chosen");
            // With no usable music folder, choosing "select" with no folder stored asks once. The
            // script answers with a folder, so the check passes and the label hides.
            Radio(widget, "ui_selectFolderRadio")->setChecked(true);
            EXPECT_TRUE(widget.checkChosenLocation());
            EXPECT_TRUE(error->isHidden());
            EXPECT_EQ(prompts->folderAsks.size(), 1u);
            // Removed inside the case, so the next case's widget meets no scripted answer.
            Prompts::Install(nullptr);
        }
        if (!c.obstacle.empty()) {
            // The obstacle goes, so the next case starts with nothing at the music folder's path.
            std::filesystem::remove(c.obstacle);
        }
    }
}

}  // namespace
