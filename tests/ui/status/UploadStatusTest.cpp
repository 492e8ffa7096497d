/*
 * Checks how UploadStatus builds its status lines, progress, bottom text and count labels. Its
 * inputs are config values, the selection and track status singletons, the sign-in state and the
 * library-writes signal. Each test starts with fresh status singletons, and config handling comes
 * from uitest::ConfigTest. Many cases compare an UploadStatus built after the config is set with
 * one refreshed through every case, because a source remakes its texts on refresh only when what
 * they tell has changed. SetCounts spreads an estimate over the config fields so that
 * UploadCounts::getTotalTrackEstimate reads it back unchanged.
 */
#include <QFont>
#include <QFontMetrics>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/SignInState.h"
#include "ui/status/StatusSingletons.h"
#include "ui/status/TrackStatus.h"
#include "ui/status/UploadStatus.h"

namespace {

class UploadStatusTest : public uitest::ConfigTest {
protected:
    void SetUp() override {
        DestroyStatusSingletons();
        CreateStatusSingletons();
    }
    void TearDown() override { DestroyStatusSingletons(); }

    // The estimate is MusicEstimationStatus + MusicFileUnscannedEstimate - MusicFilesWithErrors.
    void SetCounts(int estimate, int uploaded, int errors = 0) {
        // For estimate 1234 with 3 errors: 617 + (617 + 3) - 3 = 1234. The errors are added to the
        // unscanned part so that subtracting them returns the requested estimate.
        config.SetMusicEstimationStatus(estimate / 2);
        config.SetMusicFileUnscannedEstimate(estimate - estimate / 2 + errors);
        config.SetMusicFilesWithErrors(errors);
        config.SetMusicFilesUploaded(uploaded);
    }
    // Converts each UTF-16 text to a ZynFilePath through the vector's range constructor.
    static std::vector<ZynFilePath> Paths(const std::vector<std::u16string>& texts) {
        return std::vector<ZynFilePath>(texts.begin(), texts.end());
    }

    // Passed to getBottomText and used to measure the narrow width that forces the bottom lines to
    // wrap.
    QFont font{"DejaVu Sans", 9};
};

TEST_F(UploadStatusTest, StatusTexts) {
    struct Case {
        int estimate, uploaded, errors;
        bool firstScanComplete;
        int uploadPause;
        const char* status;
        const char* shortStatus;
        int progress;
    };
    // Before the first scan completes, the shown total is rounded down to its leading digit, while
    // progress uses the exact estimate. For example, 56 shows as 50, 9 as 0 and 1234 as 1,000, yet
    // progress is 1000 / 1234 = 81. After the scan, the exact total shows. More uploaded than
    // estimated gives a count-only line with progress held at 99.
    const Case cases[] = {
        {0, 0, 0, false, 0, "Last upload complete:<br/>0 songs", "0 songs uploaded", 100},
        {1, 1, 0, true, 60, "Last upload complete:<br/>1 song", "1 song uploaded", 100},
        {10, 9, 0, false, 0, "9 of about 10 songs uploaded...", "9 of about 10 uploaded", 90},
        {9, 3, 0, false, 0, "3 of about 0 songs uploaded...", "3 of about 0 uploaded", 33},
        {56, 1, 0, false, 0, "1 of about 50 songs uploaded...", "1 of about 50 uploaded", 1},
        {1234, 1000, 3, false, 0, "1,000 of about 1,000 songs uploaded...", "1,000 of about 1,000 uploaded", 81},
        {200, 199, 0, true, 0, "199 of 200 songs uploaded...", "199 of 200 uploaded", 99},
        {10, 12, 0, true, 0, "12 songs uploaded", "12 songs uploaded", 99},
        {10, 5, 0, true, 60, "Uploads temporarily paused", "Uploads temporarily paused", 50},
    };
    // A new source, and one refreshed through every case as a panel's is once a second (it makes
    // its texts again only when what they tell changed).
    UploadStatus refreshed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The config is set before `made` is built, so `made` reads this case from the start,
        // while `refreshed` must notice the change.
        SetCounts(c.estimate, c.uploaded, c.errors);
        config.SetFirstScanComplete(c.firstScanComplete);
        config.SetPauseUploadTimeout(c.uploadPause);
        UploadStatus made;
        // Refreshed once per case, as a panel's source is once a second, so it must pick up each
        // change from the previous case.
        refreshed.refresh();
        EXPECT_EQ(c.estimate, UploadCounts::getTotalTrackEstimate());
        for (UploadStatus* status : {&made, &refreshed}) {
            EXPECT_EQ(QString(c.status), status->getStatusText());
            EXPECT_EQ(QString(c.shortStatus), status->getShortStatusText());
            EXPECT_EQ(c.progress, status->getProgress());
            // The bar is shown only while progress is under 100; the complete cases hide it.
            EXPECT_EQ(c.progress < 100, status->isProgressVisible());
            EXPECT_EQ(1000, status->getRefreshInterval());
        }
    }
}

TEST_F(UploadStatusTest, AccountLineVisibilityAndSelectionCounts) {
    config.SetUsername(ZynUtf8String("ann@example.invalid"));
    // Sets the selection singleton to 2 new, 7 unselected and one key with a count of 1.
    uitest::SetSelection(2, 7, {{"k", 1}});
    config.SetMusicFilesSharing(0);
    UploadStatus status;
    EXPECT_EQ(QString("Logged in as: ann@example.invalid"), status.getAccountText());
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(2, status.getNewCount());
    EXPECT_EQ(7, status.getUnselectedCount());
    EXPECT_EQ(1, status.getCountByKey().at("k"));

    // Sharing setting 1 hides the account line. The same object follows the config change without
    // a refresh.
    config.SetMusicFilesSharing(1);
    EXPECT_FALSE(status.isVisible());
}

// Until the automatic sign-in got through, the status line (and the menu's short one) says where it
// stands, with a busy bar, also when no upload source is chosen; once settled, the counts return.
TEST_F(UploadStatusTest, TheStatusLineSaysWhileTheSignInConnectsOrWaitsToRetry) {
    struct Case {
        SignInState::State state;
        const char* status;
        const char* shortStatus;
    };
    // The waiting-to-retry state has a longer status line than its short menu text; the connecting
    // state uses one text for both.
    const Case cases[] = {
        {SignInState::State::Connecting, "Connecting to Orvella...", "Connecting to Orvella..."},
        {SignInState::State::WaitingToRetry, "Cannot connect to Orvella at the moment; waiting to try again...",
         "Waiting to connect..."},
    };
    SetCounts(10, 4);
    config.SetFirstScanComplete(true);
    UploadStatus refreshed;  // refreshed through every state, as a panel's is
    // Sharing 1 is the setting without an upload source, as the education text test shows. The
    // sign-in lines stay visible there even though the settled line is hidden.
    for (const int sharing : {0, 1}) {
        config.SetMusicFilesSharing(sharing);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.status);
            SignInState::Set(c.state);
            UploadStatus made;
            refreshed.refresh();
            for (UploadStatus* status : {&made, &refreshed}) {
                EXPECT_EQ(QString(c.status), status->getStatusText());
                EXPECT_EQ(QString(c.shortStatus), status->getShortStatusText());
                // A progress of -1 is what makes the panel show a busy bar with no range.
                EXPECT_EQ(-1, status->getProgress());
                EXPECT_TRUE(status->isProgressVisible());
                EXPECT_TRUE(status->isVisible());
                // While signing in, the bottom text is empty, whatever the width.
                EXPECT_EQ(QString(), status->getBottomText(font, 400));
            }
        }
        // Once settled, the counts return: 4 of 10 with an exact total, since the first scan is
        // complete, and progress 40.
        SignInState::Set(SignInState::State::Settled);
        UploadStatus settled;
        refreshed.refresh();
        EXPECT_EQ(QString("4 of 10 songs uploaded..."), settled.getStatusText());
        EXPECT_EQ(QString("4 of 10 songs uploaded..."), refreshed.getStatusText());
        EXPECT_EQ(40, refreshed.getProgress());
        EXPECT_EQ(sharing != 1, settled.isVisible());
    }
}

// While the core's writes for uploads wait for the library database, or the library cannot be
// opened at all, the status line says so and why instead of a count that does not move ("Last
// upload complete: 6 songs" while nothing new uploads); the news arrives as the core sends it,
// through libraryWritesWaiting, and the line goes back once they are written.
TEST_F(UploadStatusTest, TheStatusLineSaysWhenTheLibraryCannotBeWrittenOrOpened) {
    // Emits the state of the uploads' library writes and delivers it at once, so an UploadStatus
    // built right after sees it.
    const auto tell = [](bool waiting, bool choice, StatusSignals::ChoiceFailure cause) {
        StatusSignals::LibraryWritesWaiting state;
        state.waiting = waiting;
        state.choice = choice;
        state.cause = cause;
        EmitSignal2(TheStatusSignals.libraryWritesWaiting, StatusSignals::LIBRARY_WRITES_OF_UPLOADS, state);
        uitest::DeliverQueued();
    };
    struct Case {
        bool choice;
        StatusSignals::ChoiceFailure cause;
        const char* status;
    };
    // The choice flag picks the opening words ("Your choice" or "Uploads"), and the cause picks
    // the reason after the colon.
    const Case cases[] = {
        {true, StatusSignals::CHOICE_LIBRARY_BUSY,
         "Your choice is waiting: another program is using your music library."},
        {false, StatusSignals::CHOICE_DISK_FULL, "Uploads are waiting: the disk of your music library is full."},
        {false, StatusSignals::CHOICE_LIBRARY_READ_ONLY,
         "Uploads are waiting: a file of your music library is read-only (see Troubleshooting)."},
        {false, StatusSignals::CHOICE_OTHER_FAILURE, "Uploads are waiting: your music library cannot be written now."},
    };
    config.SetMusicFilesSharing(0);
    config.SetFirstScanComplete(true);
    SetCounts(6, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // With 6 of 6 uploaded, the line would otherwise read as complete; the waiting state
        // replaces it.
        tell(true, c.choice, c.cause);
        UploadStatus status;
        EXPECT_EQ(QString(c.status), status.getStatusText());
        EXPECT_EQ(QString("Waiting for the music library..."), status.getShortStatusText());
    }
    // A download's writes that wait are not the upload's.
    tell(false, false, StatusSignals::CHOICE_OTHER_FAILURE);
    StatusSignals::LibraryWritesWaiting downloads;
    downloads.waiting = true;
    EmitSignal2(TheStatusSignals.libraryWritesWaiting, StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS, downloads);
    uitest::DeliverQueued();
    EXPECT_EQ(QString("Last upload complete:<br/>6 songs"), UploadStatus().getStatusText());

    // While the library cannot be opened: why, in the words of the waiting lines, and that it waits
    // (the open goes on by itself); its counts are not known, and none is shown as 0.
    const struct Unopened {
        StatusSignals::ChoiceFailure cause;
        const char* status;
    } unopenedCases[] = {
        {StatusSignals::CHOICE_LIBRARY_BUSY,
         "Uploads are waiting for your music library to open: another program is using your music library."},
        {StatusSignals::CHOICE_DISK_FULL,
         "Uploads are waiting for your music library to open: the disk of your music library is full."},
        {StatusSignals::CHOICE_LIBRARY_READ_ONLY,
         "Uploads are waiting for your music library to open: a file of your music library is read-only (see "
         "Troubleshooting)."},
        {StatusSignals::CHOICE_OTHER_FAILURE, "Uploads are waiting for your music library to open (see Troubleshooting)."},
    };
    // One shared folder, so the folder labels below hold exactly one entry.
    config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String("/music"))});
    for (const Unopened& c : unopenedCases) {
        SCOPED_TRACE(c.status);
        // The database's own text does not appear in any checked line; only the cause chooses the
        // wording.
        config.SetLibraryOpenProblem("the database's own words", c.cause);
        UploadStatus unopened;
        EXPECT_EQ(QString(c.status), unopened.getStatusText());
        EXPECT_EQ(QString("Waiting for the music library..."), unopened.getShortStatusText());
        EXPECT_TRUE(unopened.getLongestStatusTexts().contains(QString(c.status)));
        EXPECT_EQ(QString("New songs (not counted yet)"), unopened.getNewSongsLabel());
        EXPECT_EQ(QString("Unselected songs (not counted yet)"), unopened.getUnselectedSongsLabel());
        std::map<std::string, UploadStatus::LabelCount> folders;
        unopened.getFolderCountLabels(folders);
        ASSERT_EQ(1u, folders.size());
        EXPECT_EQ(QString("not counted yet"), folders.begin()->second.label);
    }
    // An empty problem text counts as opened again, so the new-songs count is shown as 0 rather
    // than "not counted yet".
    config.SetLibraryOpenProblem("");
    UploadStatus opened;
    EXPECT_EQ(QString("New songs (0 new songs)"), opened.getNewSongsLabel());
}

TEST_F(UploadStatusTest, BottomTextLinksFailuresWarnsOfTheLimitAndElidesTrackLines) {
    SetCounts(10, 4, 1);
    UploadStatus one;
    // The single error from SetCounts gives the singular failure link, ended by a line break. The
    // width is wide enough that nothing wraps.
    EXPECT_EQ(QString("<a href=\"troubleshoot\">1 song couldn't be uploaded</a><br/>"), one.getBottomText(font, 1000));

    // Four scan failures together with the one upload error make the 5 in the failure link.
    config.SetScanFailureCount(4);
    config._trackLimitExceeded = true;
    config.SetLockerTrackLimit(20000);
    TrackStatus::Instance()->addTrack(2, {"A track with a rather long name that cannot fit", 100});
    UploadStatus many;
    // A width that only just fits "5 songs couldn't" forces each long line to wrap.
    const int width = QFontMetrics(font).horizontalAdvance("5 songs couldn't");
    const QStringList parts = many.getBottomText(font, width).split("<br/>");
    // The failure link wraps inside its anchor, then the limit warning wraps, then the track line.
    ASSERT_GE(parts.size(), 6) << many.getBottomText(font, width).toStdString();
    EXPECT_TRUE(parts.front().startsWith("<a href=\"troubleshoot\">5 songs"));
    // The anchor's second wrapped line keeps a trailing space before the closing tag.
    EXPECT_EQ(QString("be uploaded </a>"), parts[1]);
    EXPECT_TRUE(parts[2].startsWith("You have more"));
    // The track limit is formatted with a thousands separator.
    EXPECT_TRUE(many.getBottomText(font, width).contains("20,000"));
    // The track line is too wide even at 15 characters: it stops there and still gets "...".
    EXPECT_EQ(QString("0% - A track wi..."), parts.back());
}

TEST_F(UploadStatusTest, SongCountLabels) {
    struct Case {
        int count;
        bool newSongs;
        const char* label;
    };
    const Case cases[] = {{0, true, "0 new songs"}, {1, true, "1 new song"}, {1234, true, "1,234 new songs"},
                          {0, false, "0 songs"},    {1, false, "1 song"},    {2, false, "2 songs"}};
    for (const Case& c : cases) {
        // Only a count of exactly 1 takes the singular; 0 and larger counts use "songs".
        EXPECT_EQ(QString(c.label), getSongCountLabel(c.count, c.newSongs));
    }
}

TEST_F(UploadStatusTest, RemainingSpaceLabels) {
    // Limit 100, 30 in the library, 10 still to upload of this run: 60 left before pending songs.
    config.SetLockerTrackLimit(100);
    // The limit is 100 with 30 songs already in the library. Still to upload are 15 estimated
    // minus 5 uploaded, which is 10, leaving 60.
    config.SetUserSongsInLocker(30);
    SetCounts(15, 5);
    const std::map<int, const char*> labels = {
        {2, "Remaining space: 2 songs"},
        {1, "Remaining space: 1 song"},
        {0, "Remaining space: 0 songs"},
        {-1, "Remaining space: <span style=\"color: red\">1 song over</span>"},
        {-5, "Remaining space: <span style=\"color: red\">5 songs over</span>"},
        {-1940, "Remaining space: <span style=\"color: red\">1,940 songs over</span>"},
    };
    for (const auto& [remaining, label] : labels) {
        // With a pending count p, the remaining count here is 60 - p. So p = 61 gives -1, shown in
        // red as "1 song over", and p = 2000 gives -1940.
        EXPECT_EQ(remaining, UploadCounts::getRemainingTrackCount(60 - remaining));
        EXPECT_EQ(QString(label), UploadCounts::getRemainingSpaceLabel(60 - remaining));
    }
}

TEST_F(UploadStatusTest, RoundedEstimates) {
    // Negative and single-digit estimates round to 0. Larger ones keep their leading digit and
    // zero the rest.
    const std::map<int, int> rounded = {{-3, 0}, {0, 0}, {9, 0}, {10, 10}, {56, 50}, {1234, 1000}, {99999, 90000}};
    for (const auto& [estimate, expected] : rounded) {
        EXPECT_EQ(expected, RoundDownToLeadingDigit(estimate)) << estimate;
    }
}

TEST_F(UploadStatusTest, PlaylistLabels) {
    // Ids and counts are parallel lists: P1 has 4 parsed songs, P2 has 1 and P3 has 0.
    config.SetParsedPlaylistExternalIds(Paths({u"P1", u"P2", u"P3"}));
    config.SetParsedPlaylistCounts({4, 1, 0});
    config.SetSelectedPlaylists(Paths({u"P2"}));
    config.SetPlaylistFiltering(true);
    uitest::SetSelection(0, 0, {{"P1", 3}, {"P2", 1}});
    UploadStatus status;

    std::map<std::string, UploadStatus::LabelCount> labels;
    // With filtering on, only the selected P2 uses the new-song wording. The unselected P1 shows
    // its pending count as plain songs, and P3, which has no pending count, shows 0.
    status.getPlaylistCountLabels(labels, true);
    ASSERT_EQ(3u, labels.size());
    EXPECT_EQ(QString("3 songs"), labels["P1"].label);  // not selected
    EXPECT_EQ(3, labels["P1"].count);
    EXPECT_EQ(QString("1 new song"), labels["P2"].label);  // selected
    EXPECT_EQ(QString("0 songs"), labels["P3"].label);     // no pending count

    // With filtering off, every playlist's pending count reads as new songs.
    config.SetPlaylistFiltering(false);
    status.getPlaylistCountLabels(labels, true);
    EXPECT_EQ(QString("3 new songs"), labels["P1"].label);

    // Passing false uses the parsed counts instead of the pending ones.
    status.getPlaylistCountLabels(labels, false);
    EXPECT_EQ(QString("4 songs"), labels["P1"].label);
    EXPECT_EQ(4, labels["P1"].count);
    EXPECT_EQ(QString("1 song"), labels["P2"].label);

    // Two counts for three ids is logged once as inconsistent. The map's existing entries stay,
    // including one that no playlist has, so its size stays 4.
    config.SetParsedPlaylistCounts({4, 1});
    labels["stale"] = {"kept", 9};
    status.getPlaylistCountLabels(labels, false);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Saved playlist info inconsistent"));
    EXPECT_EQ(4u, labels.size());
    EXPECT_EQ(QString("kept"), labels["stale"].label);
}

TEST_F(UploadStatusTest, FolderLabelsIncludeKeysThatAreNoSharedFolder) {
    config.SetSharedMusicFolders(Paths({u"/home/a/Music", u"/data/songs"}));
    uitest::SetSelection(0, 0, {{"/data/songs", 12}, {"/elsewhere", 1}});
    UploadStatus status;
    std::map<std::string, UploadStatus::LabelCount> labels = {{"old", {"x", 1}}};
    // The map is rebuilt, so "old" goes. Unselected shared folders get 0 new songs, and selection
    // keys that name no shared folder are added.
    status.getFolderCountLabels(labels);
    ASSERT_EQ(3u, labels.size());
    EXPECT_EQ(QString("0 new songs"), labels["/home/a/Music"].label);
    EXPECT_EQ(0, labels["/home/a/Music"].count);
    EXPECT_EQ(QString("12 new songs"), labels["/data/songs"].label);
    EXPECT_EQ(QString("1 new song"), labels["/elsewhere"].label);
}

TEST_F(UploadStatusTest, NewAndUnselectedLabelsBySource) {
    uitest::SetSelection(3, 1, {});
    struct Case {
        int source;
        const char* newLabel;
        const char* unselectedLabel;
    };
    // Sources 2 and 3 name their library application in both labels; source 0 uses the generic
    // wording.
    const Case cases[] = {
        {2, "New songs in iTunes (3 new songs)", "Remainder of iTunes library (1 song)"},
        {3, "New songs in Rhythmbox (3 new songs)", "Remainder of Rhythmbox library (1 song)"},
        {0, "New songs (3 new songs)", "Unselected songs (1 song)"},
    };
    for (const Case& c : cases) {
        config.SetMusicFilesSharing(c.source);
        UploadStatus status;
        EXPECT_EQ(QString(c.newLabel), status.getNewSongsLabel());
        EXPECT_EQ(QString(c.unselectedLabel), status.getUnselectedSongsLabel());
    }
}

TEST_F(UploadStatusTest, EducationTextOnlyWithoutAnUploadSource) {
    config.SetLockerTrackLimit(20000);
    config.SetMusicFilesSharing(0);
    // Sharing 0 has an upload source, so no education text is given.
    EXPECT_TRUE(UploadStatus::getEducationText().isEmpty());
    config.SetMusicFilesSharing(1);
    // The locker limit appears in the text with a thousands separator.
    EXPECT_EQ(QString("<b>Listen to your music collection anywhere, for free</b><p>Store up to 20,000 songs on "
                      "Orvella, and listen to them from any web browser or mobile device"),
              UploadStatus::getEducationText());
}

}  // namespace
