/*
 * Tests the scanning, scan results and playlists pages of the upload road. Scanning names its
 * source, counts it on a counter thread and moves on by itself. Closing it stops and joins the
 * count, and a count that arrives later is dropped. The results page builds its title, its shown
 * choices and its space text from the source, the found count, the number of playlists and the
 * room left in the locker. Leaving it stores the filters and picks the next page. The playlists
 * page reloads the stored selection, shows the room left and stores the selection only when it
 * changed. Pages are driven directly on a wizard built with NoPages, or by ScriptedPageRunner
 * inside exec, on config seeded by SetScan or SetUp.
 */
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "WizardPagesTestSupport.h"
#include "WizardTestSupport.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/PlaylistSelectionWidget.h"
#include "ui/common/PlaylistSelectionWidgetModel.h"
#include "ui/status/StatusSingletons.h"
#include "ui/status/UploadStatus.h"
#include "ui/wizard/PagePlaylists.h"
#include "ui/wizard/PageScanResults.h"
#include "ui/wizard/PageScanning.h"
#include "ui/wizard/SetupWizard.h"

namespace {

using uitest::ScriptedPageRunner;

ZynFilePath Path(const std::string& text) { return ZynFilePath(ZynUtf8String(text)); }

// Makes count names "List 0" through "List count-1"; only how many there are matters to the
// results page.
std::vector<ZynFilePath> Names(int count) {
    std::vector<ZynFilePath> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(Path("List " + std::to_string(i)));
    }
    return names;
}

// A wizard without pages of its own, for pages made and driven one at a time.
SetupWizard::PageFactory NoPages() {
    // Returns null for every page number, so the wizard makes none of its own.
    return [](SetupWizard&, int) -> WizardPage* { return nullptr; };
}

class WizardScanPagesTest : public uitest::ConfigTest {
protected:
    // Uninstalls prompts after each test, since some tests install their own.
    void TearDown() override { Prompts::Install(nullptr); }

    // What the scan found and the room the account has left.
    void SetScan(int source, int found, int playlists, int64_t limit = 20000, int64_t inLibrary = 0) {
        // Estimation status 0 and no errors make found the count the page uses. The default limit
        // of 20000 with nothing in the library gives the usual "20,000 songs" space text.
        config.SetMusicFilesSharing(source);
        config.SetMusicEstimationStatus(0);
        config.SetMusicFilesWithErrors(0);
        config.SetMusicFileUnscannedEstimate(found);
        config.SetParsedPlaylistNames(Names(playlists));
        config.SetLockerTrackLimit(limit);
        config.SetUserSongsInLocker(inLibrary);
    }
};

// ---------------------------------------------------------------------------------------------
// Scanning
// ---------------------------------------------------------------------------------------------

TEST_F(WizardScanPagesTest, ScanningNamesTheSourceCountsItAndMovesOnByItself) {
    // Sources 2, 3 and 4 each name their own source, while 0 and -1 share the selected-folders
    // label.
    struct Case {
        int source;
        const char* label;
    };
    const Case cases[] = {
        {2, "Scanning iTunes..."},
        {3, "Scanning Rhythmbox..."},
        {4, "Scanning the My Music folder..."},
        {0, "Scanning your selected folders..."},
        {-1, "Scanning your selected folders..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        config.SetMusicFilesSharing(c.source);
        // The folders are passed to the counter as listed; folderLists checks that the one count
        // got exactly these two.
        config.SetSharedMusicFolders({Path("/music/a"), Path("/music/b")});
        config.SetMusicFileUnscannedEstimate(0);
        uitest::FixedCounters counters(1234);
        ScriptedPageRunner runner;
        QLabel* label = nullptr;
        bool backHidden = false;
        bool nextHidden = false;
        runner
            .then([&](WizardPage& page) {
                label = page.findChild<QLabel*>("ui_label");
                backHidden = page.backButton()->isHidden();
                nextHidden = page.nextButton()->isHidden();
            })
            .then(uitest::FinishCount())
            .then(uitest::Quit());
        SetupWizard wizard(nullptr, SetupWizard::ScanningPage);

        EXPECT_EQ(wizard.exec(), 0);
        EXPECT_EQ(runner.visited(), (std::vector<int>{SetupWizard::ScanningPage, SetupWizard::ScanResultsPage}));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.label);
        EXPECT_TRUE(backHidden);
        EXPECT_TRUE(nextHidden);
        EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 1234);
        EXPECT_EQ(counters.modes, std::vector<int>{c.source});
        EXPECT_EQ(counters.folderLists, (std::vector<std::vector<ZynFilePath>>{{Path("/music/a"), Path("/music/b")}}));
        // The found count of 1234 reaches the results title with a group separator.
        EXPECT_TRUE(wizard.page(SetupWizard::ScanResultsPage)->title().startsWith("1,234 songs"));
    }
}

// The counter's finished signal is queued by joining it before the close, then delivered after the
// close. A later direct countFinished call also leaves the stored estimate at 77, and the dialog
// result reads Rejected.
TEST_F(WizardScanPagesTest, ACountThatArrivesAfterThePageWasLeftIsIgnored) {
    config.SetMusicFilesSharing(0);
    config.SetMusicFileUnscannedEstimate(77);
    uitest::FixedCounters counters(5);
    SetupWizard wizard(nullptr, SetupWizard::ScanningPage, NoPages());
    PageScanning page(&wizard);
    page.enterPage();
    // wait() joins the thread, so its result sits in the event queue when the page closes.
    page.counter()->wait();  // its answer waits in the queue
    page.closeWithoutQuestion();
    // Closing drops the page's counter pointer.
    EXPECT_EQ(page.counter(), nullptr);
    uitest::DeliverQueued();
    page.countFinished(9);  // nor does a late direct call count
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 77);
    EXPECT_EQ(page.result(), QDialog::Rejected);
}

// Walk tests with a real folder tree and real counter threads.
class WizardScanningWalkTest : public WizardScanPagesTest {
protected:
    // A tree of many folders of music files, large enough that a close comes during the walk.
    void MakeLargeTree() {
        // 200 folders of 25 empty .mp3 files each: 5000 files in all.
        const std::string root = folder / "music";
        mkdir(root.c_str(), 0700);
        for (int d = 0; d < 200; ++d) {
            const std::string dir = root + "/" + std::to_string(d);
            mkdir(dir.c_str(), 0700);
            for (int f = 0; f < 25; ++f) {
                // Opening with O_CREAT and closing at once leaves an empty file.
                close(open((dir + "/" + std::to_string(f) + ".mp3").c_str(), O_CREAT | O_WRONLY, 0600));
            }
        }
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({Path(root)});
        config.SetMusicFileUnscannedEstimate(77);
    }
    // Every counter the page made has finished; none is left once deferred deletes ran.
    static void ExpectNoCounterLeft(WizardPage& page) {
        for (QuickFileCounterThread* counter : page.findChildren<QuickFileCounterThread*>()) {
            EXPECT_TRUE(counter->isFinished());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(page.findChildren<QuickFileCounterThread*>().empty());
    }
};

TEST_F(WizardScanningWalkTest, ClosingDuringARealWalkStopsAndJoinsTheCount) {
    MakeLargeTree();
    struct Case {
        const char* name;
        ScriptedPageRunner::Step close;
    };
    // Two ways to close during the walk: the exit question, answered Ok by the scripted prompts,
    // and cancelling the wizard.
    const Case cases[] = {
        {"exit question", ScriptedPageRunner::Close()},
        {"wizard cancelled", [](WizardPage& page) { page.wizard()->cancel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh prompts per case, each holding the one Ok answer for the exit question.
        auto prompts = uitest::ScriptedPrompts::Install();
        prompts->answers.push_back(QMessageBox::Ok);
        ScriptedPageRunner runner;
        runner.then(c.close);
        SetupWizard wizard(nullptr, SetupWizard::ScanningPage);
        EXPECT_EQ(wizard.exec(), 0);
        auto* page = dynamic_cast<PageScanning*>(wizard.page(SetupWizard::ScanningPage));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->counter(), nullptr);
        uitest::DeliverQueued();
        // The count was stopped, so the stored estimate keeps its earlier 77.
        EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 77);
        ExpectNoCounterLeft(*page);
    }

    // The page itself going while its count runs.
    SetupWizard wizard(nullptr, SetupWizard::ScanningPage, NoPages());
    auto page = std::make_unique<PageScanning>(&wizard);
    page->enterPage();
    ASSERT_NE(page->counter(), nullptr);
    // Destroys the page while its counter is still running; queued results delivered afterwards
    // must not change the estimate.
    page.reset();
    uitest::DeliverQueued();
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 77);
}

TEST_F(WizardScanningWalkTest, AWalkThatEndsMovesOnWithItsCount) {
    MakeLargeTree();
    ScriptedPageRunner runner;
    runner.then(uitest::FinishCount()).then(uitest::Quit());
    SetupWizard wizard(nullptr, SetupWizard::ScanningPage);
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{SetupWizard::ScanningPage, SetupWizard::ScanResultsPage}));
    // 200 folders × 25 files = 5000, the full tree.
    EXPECT_EQ(config.GetMusicFileUnscannedEstimate(), 5000);
    ExpectNoCounterLeft(*wizard.page(SetupWizard::ScanningPage));
}

// ---------------------------------------------------------------------------------------------
// Scan results
// ---------------------------------------------------------------------------------------------

class WizardScanResultsTest : public WizardScanPagesTest {
protected:
    // The wizard is declared first, so it is built before the page that uses it and destroyed
    // after it.
    SetupWizard wizard{nullptr, SetupWizard::ScanResultsPage, NoPages()};
    PageScanResults page{&wizard};

    template <typename T>
    T* Child(const char* name) {
        return page.findChild<T*>(name);
    }
    // isHidden is read rather than isVisible, since the page is never shown and Qt reports unshown
    // widgets as not visible.
    bool Shown(const char* name) { return !Child<QWidget>(name)->isHidden(); }
};

// Only sources 2 and 3 show the selection frame, and only 2 shows the podcast box. Below 10 found,
// the title says "Less than 10 songs" whatever the playlist count. Folder sources (4, 0) never
// mention playlists. One playlist is singular and none reads "no playlists".
TEST_F(WizardScanResultsTest, TitleAndChoicesBySourceAndFinding) {
    struct Case {
        int source;
        int found;
        int playlists;
        const char* title;
        bool selection;
        bool podcasts;
    };
    const Case cases[] = {
        {2, 9, 3, "Less than 10 songs found in iTunes.", true, true},
        {2, 120, 0, "120 songs and no playlists found in iTunes.", true, true},
        {2, 1200, 1, "1,200 songs and 1 playlist found in iTunes.", true, true},
        {2, 1200, 14, "1,200 songs and 14 playlists found in iTunes.", true, true},
        {3, 0, 0, "Less than 10 songs found in Rhythmbox.", true, false},
        {3, 10, 0, "10 songs and no playlists found in Rhythmbox.", true, false},
        {3, 10, 1, "10 songs and 1 playlist found in Rhythmbox.", true, false},
        {3, 12345, 2, "12,345 songs and 2 playlists found in Rhythmbox.", true, false},
        {4, 9, 0, "Less than 10 songs found in the My Music folder.", false, false},
        {4, 50, 0, "50 songs found in the My Music folder.", false, false},
        {4, 50, 1, "50 songs found in the My Music folder.", false, false},
        {4, 5000, 7, "5,000 songs found in the My Music folder.", false, false},
        {0, 1, 0, "Less than 10 songs found in the selected folders.", false, false},
        {0, 50, 0, "50 songs found in the selected folders.", false, false},
        {0, 50, 1, "50 songs found in the selected folders.", false, false},
        {0, 19999, 3, "19,999 songs found in the selected folders.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetScan(c.source, c.found, c.playlists);
        page.enterPage();
        EXPECT_EQ(page.title(), c.title);
        EXPECT_EQ(Shown("ui_selectMusicFrame"), c.selection);
        EXPECT_EQ(Shown("ui_podcastCheckbox"), c.podcasts);
        EXPECT_EQ(Shown("ui_smallLibraryWarning"), c.found < 10);
        EXPECT_EQ(Child<QLabel>("ui_limitWarning")->text(), "You have space remaining to upload 20,000 songs.");
        EXPECT_EQ(Child<QRadioButton>("ui_allRadio")->text(), "Upload all songs and playlists");
    }
    EXPECT_EQ(Child<QRadioButton>("ui_selectRadio")->text(), "Select songs to upload by playlist");
    EXPECT_EQ(Child<QCheckBox>("ui_podcastCheckbox")->text(), "Include podcasts in upload");
}

// A player library that could not be read is not taken for a small one: the title says that it
// could not be read (the troubleshooter's words), and there is nothing to choose by playlist. The
// flag belongs to the player libraries: folders are counted as ever.
TEST_F(WizardScanResultsTest, AnUnreadableLibraryIsSaidSo) {
    struct Case {
        int source;
        const char* title;
    };
    const Case cases[] = {
        {3, "Rhythmbox is either not found or is misconfigured."},
        {2, "iTunes is either not found or is misconfigured."},
        {4, "Less than 10 songs found in the My Music folder."},
        {0, "Less than 10 songs found in the selected folders."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Zero found with two playlists: the unreadable flag changes the title only for sources 3
        // and 2, while all four cases hide the choices and show the small-library warning.
        SetScan(c.source, 0, 2);
        config.SetPlayerLibraryUnreadable(true);
        page.enterPage();
        EXPECT_EQ(page.title(), c.title);
        EXPECT_FALSE(Shown("ui_selectMusicFrame"));
        EXPECT_FALSE(Shown("ui_podcastCheckbox"));
        EXPECT_TRUE(Shown("ui_smallLibraryWarning"));
    }
    // Read again: the count as usual.
    SetScan(3, 0, 0);
    config.SetPlayerLibraryUnreadable(false);
    page.enterPage();
    EXPECT_EQ(page.title(), "Less than 10 songs found in Rhythmbox.");
}

// The room is limit minus songs in the library, for example 20000 - 19999 = 1 song. When the found
// count exceeds the room, the all radio turns into "Automatically select N". For source 4, the
// space text then adds how Next and Back behave. A room of 0 or below shows the full text and
// hides the choices.
TEST_F(WizardScanResultsTest, TheRoomLeftInTheOnlineLibrary) {
    const QString app = DisplayNames::ApplicationName();
    struct Case {
        int source;
        int found;
        int64_t limit;
        int64_t inLibrary;
        QString limitText;
        QString allRadio;
        bool choices;  // the selection frame for a player library
    };
    const QString fullText =
        QString(
            "Sorry, %1 is unable to upload music to your library because you've already reached the 20,000 song "
            "maximum.")
            .arg(app);
    const Case cases[] = {
        {2, 25000, 20000, 0, "You have space remaining to upload 20,000 songs.",
         "Automatically select 20,000 of my songs to upload", true},
        {4, 25000, 20000, 0,
         "You have space remaining to upload 20,000 songs.  Click \"Next\" to upload the first 20,000 songs in the My "
         "Music folder, or \"Back\" to choose a different music location.",
         "Automatically select 20,000 of my songs to upload", false},
        {4, 100, 20000, 0, "You have space remaining to upload 20,000 songs.", "Upload all songs and playlists", false},
        {3, 100, 20000, 19999, "You have space remaining to upload 1 song.",
         "Automatically select 1 of my songs to upload", true},
        {4, 100, 20000, 19999,
         "You have space remaining to upload 1 song.  Click \"Next\" to upload the first song in the My Music "
         "folder, or \"Back\" to choose a different music location.",
         "Automatically select 1 of my songs to upload", false},
        {2, 100, 20000, 20000, fullText, "Automatically select 0 of my songs to upload", false},
        {3, 100, 20000, 20050, fullText, "Automatically select -50 of my songs to upload", false},
        {4, 100, 20000, 20000, fullText, "Automatically select 0 of my songs to upload", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limitText.toStdString() + " / " + std::to_string(c.source));
        SetScan(c.source, c.found, 2, c.limit, c.inLibrary);
        page.enterPage();
        EXPECT_EQ(Child<QLabel>("ui_limitWarning")->text(), c.limitText);
        EXPECT_EQ(Child<QRadioButton>("ui_allRadio")->text(), c.allRadio);
        EXPECT_EQ(Shown("ui_selectMusicFrame"), c.choices);
        // The podcast box follows the selection frame but only for source 2.
        EXPECT_EQ(Shown("ui_podcastCheckbox"), c.choices && c.source == 2);
    }
}

TEST_F(WizardScanResultsTest, TheSmallLibraryWarningFollowsTheFoundCount) {
    // The warning boundary is 10: 9 and 3 show it, while 10, 50 and 10000 do not.
    const int founds[] = {50, 9, 10, 3, 10000};
    for (int found : founds) {
        SCOPED_TRACE(found);
        SetScan(2, found, 0);
        page.enterPage();
        EXPECT_EQ(Shown("ui_smallLibraryWarning"), found < 10);
        if (found < 10) {
            EXPECT_EQ(Child<QLabel>("ui_smallLibraryWarning")->text(),
                      "Did you pick the right location for your music?  If not, please click \"Back\" to make an "
                      "alternative selection.");
        }
    }
    // Known failures come off the estimate.
    SetScan(0, 15, 0);
    // 15 found minus 6 with errors leaves 9, under 10, so the warning shows.
    config.SetMusicFilesWithErrors(6);
    page.enterPage();
    EXPECT_TRUE(Shown("ui_smallLibraryWarning"));
}

// Next goes to the playlists page only for sources 2 and 3 with the playlist radio. Podcasts are
// filtered out unless the box is both shown and ticked, so source 3 with the box ticked still
// filters.
TEST_F(WizardScanResultsTest, LeavingStoresTheFiltersAndChoosesThePlaylistsPageOnlyForPlayerLibraries) {
    struct Case {
        int source;
        bool playlistRadio;
        bool podcastBox;
        int next;
        bool filterOutPodcasts;
    };
    const Case cases[] = {
        {2, true, true, SetupWizard::PlaylistsPage, false},
        {2, false, false, SetupWizard::SyncPage, true},
        {3, true, true, SetupWizard::PlaylistsPage, true},  // the box is hidden: counts as unticked
        {3, false, false, SetupWizard::SyncPage, true},
        {4, true, true, SetupWizard::SyncPage, true},  // a playlist choice left from a library visit
        {0, true, false, SetupWizard::SyncPage, true},
        {-1, true, false, SetupWizard::SyncPage, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + (c.playlistRadio ? " by playlist" : " all"));
        SetScan(c.source, 500, 3);
        page.enterPage();
        (c.playlistRadio ? Child<QRadioButton>("ui_selectRadio") : Child<QRadioButton>("ui_allRadio"))
            ->setChecked(true);
        Child<QCheckBox>("ui_podcastCheckbox")->setChecked(c.podcastBox);
        // Filtering is set to the opposite of the expected value, so the check below shows
        // canLeavePage writing it.
        config.SetPlaylistFiltering(!(c.next == SetupWizard::PlaylistsPage));
        EXPECT_EQ(page.nextPage(), c.next);
        EXPECT_TRUE(page.canLeavePage());
        EXPECT_EQ(config.GetPlaylistFiltering(), c.next == SetupWizard::PlaylistsPage);
        EXPECT_EQ(config.GetFilterOutPodcasts(), c.filterOutPodcasts);
    }
    EXPECT_EQ(page.prevPage(), SetupWizard::MusicSharingPage);
}

// A second visit updates the title from the new scan but keeps the radio and podcast box as left.
TEST_F(WizardScanResultsTest, ChoicesKeepTheirStateBetweenVisits) {
    SetScan(2, 500, 3);
    page.enterPage();
    Child<QRadioButton>("ui_selectRadio")->setChecked(true);
    Child<QCheckBox>("ui_podcastCheckbox")->setChecked(true);
    SetScan(2, 700, 1);
    page.enterPage();
    EXPECT_EQ(page.title(), "700 songs and 1 playlist found in iTunes.");
    EXPECT_TRUE(Child<QRadioButton>("ui_selectRadio")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("ui_podcastCheckbox")->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Playlists
// ---------------------------------------------------------------------------------------------

class WizardPlaylistsTest : public WizardScanPagesTest {
protected:
    // Status singletons are rebuilt per test. Playlists Rock (10 songs), Empty (0) and Jazz (5)
    // are seeded with J1 selected. A limit of 100 with 80 used leaves 20 songs of room, against 40
    // found.
    void SetUp() override {
        DestroyStatusSingletons();
        CreateStatusSingletons();
        config.SetParsedPlaylistNames({Path("Rock"), Path("Empty"), Path("Jazz")});
        config.SetParsedPlaylistExternalIds({Path("R1"), Path("E1"), Path("J1")});
        config.SetParsedPlaylistCounts({10, 0, 5});
        config.SetSelectedPlaylists({Path("J1")});
        config.SetPlaylistFiltering(true);
        config.SetLockerTrackLimit(100);
        config.SetUserSongsInLocker(80);
        config.SetMusicFileUnscannedEstimate(40);
    }
    void TearDown() override {
        // The page goes before the status singletons are destroyed.
        page.reset();
        DestroyStatusSingletons();
        WizardScanPagesTest::TearDown();
    }

    std::vector<std::string> Selected() {
        std::vector<std::string> ids;
        page->playlists()->getSelectedPlaylistIds(ids);
        return ids;
    }
    QString Remaining() { return page->findChild<QLabel*>("ui_remainingSongsLabel")->text(); }
    std::vector<ZynFilePath> Stored() {
        std::vector<ZynFilePath> stored;
        config.GetSelectedPlaylists(stored);
        return stored;
    }

    SetupWizard wizard{nullptr, SetupWizard::PlaylistsPage, NoPages()};
    std::unique_ptr<PagePlaylists> page = std::make_unique<PagePlaylists>(&wizard);
};

TEST_F(WizardPlaylistsTest, EnteringReloadsTheStoredSelectionAndShowsTheRoomLeft) {
    EXPECT_EQ(page->title(), "Choose playlists to upload");
    page->enterPage();
    EXPECT_EQ(Selected(), std::vector<std::string>{"J1"});
    // 100 - 80 songs of room with the 5 selected songs in place of the 40 found.
    EXPECT_EQ(Remaining(), UploadCounts::getRemainingSpaceLabel(5 - 40));
    EXPECT_EQ(Remaining(), "Remaining space: 15 songs");
    EXPECT_TRUE(page->nextButton()->isEnabled());

    // Another visit starts again from what is stored.
    page->linkActivated("#select");
    config.SetSelectedPlaylists({Path("R1")});
    page->enterPage();
    EXPECT_EQ(Selected(), std::vector<std::string>{"R1"});
    // Room 20 minus Rock's 10 selected songs.
    EXPECT_EQ(Remaining(), "Remaining space: 10 songs");
}

TEST_F(WizardPlaylistsTest, SelectAndUnselectLinksDriveNextAndTheRoomLeft) {
    page->enterPage();
    page->linkActivated("#select");
    // All three are ticked and returned sorted by id. Their 15 songs leave 20 - 15 = 5.
    EXPECT_EQ(Selected(), (std::vector<std::string>{"E1", "J1", "R1"}));
    EXPECT_EQ(Remaining(), "Remaining space: 5 songs");
    EXPECT_TRUE(page->nextButton()->isEnabled());

    page->linkActivated("#unselect");
    EXPECT_TRUE(Selected().empty());
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_EQ(Remaining(), "Remaining space: 20 songs");

    // An unknown link changes nothing.
    page->linkActivated("#other");
    EXPECT_TRUE(Selected().empty());

    // Only an empty playlist ticked: no songs, so no way on either.
    page->playlists()->model()->setData(page->playlists()->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(Selected(), std::vector<std::string>{"E1"});
    EXPECT_FALSE(page->nextButton()->isEnabled());
}

TEST_F(WizardPlaylistsTest, LeavingStoresOnlyAChangedSelection) {
    // Without playlist filtering every playlist starts ticked; leaving untouched stores nothing.
    config.SetPlaylistFiltering(false);
    page->enterPage();
    EXPECT_EQ(Selected(), (std::vector<std::string>{"E1", "J1", "R1"}));
    EXPECT_TRUE(page->canLeavePage());
    // The stored selection is still the J1 seeded in SetUp.
    EXPECT_EQ(Stored(), std::vector<ZynFilePath>{Path("J1")});
    EXPECT_FALSE(config.GetPlaylistFiltering());

    page->linkActivated("#unselect");
    // Row 2 holds Rock, so R1 is stored on leaving and filtering turns on.
    page->playlists()->model()->setData(page->playlists()->model()->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(page->canLeavePage());
    EXPECT_EQ(Stored(), std::vector<ZynFilePath>{Path("R1")});
    EXPECT_TRUE(config.GetPlaylistFiltering());
    EXPECT_EQ(page->prevPage(), SetupWizard::ScanResultsPage);
    EXPECT_EQ(page->nextPage(), SetupWizard::SyncPage);
}

}  // namespace
