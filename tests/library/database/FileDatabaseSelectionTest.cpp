/*
 * Exercises the file database's selection of music for upload, its selection summary and its
 * failure report, against an SQLite file seeded with raw SQL. The fixture records revision 2 and
 * reopens the database, so every selection made here numbers its revisions from 3 on. Checks read
 * results back through a separate reader on the database file rather than through the object under
 * test. Unselected builds the bulk XFILES rows most tests start from. Report builds the label
 * tables the failure report needs, and the caller must release them.
 */
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "base/Trace.h"
#include "base/ZynPort.h"

using testsupport::LogCapture;
using Rows = std::vector<std::vector<std::string>>;

namespace librarytest {
namespace {

// `count` unselected music rows of revision 2, ids from `firstId` on; podcasts when asked.
std::string Unselected(int count, int firstId, bool podcast = false, int rootId = 1) {
    // A recursive CTE counts x from firstId to firstId + count - 1 and inserts one row per value,
    // with handle and name suffixed by x; for count 3 and firstId 10 that gives ids 10, 11 and 12.
    // Every row is added in revision 2, not selected, under the given root and with the given
    // podcast flag.
    return "with recursive n(x) as (select " + std::to_string(firstId) + " union all select x + 1 from n where x < " +
           std::to_string(firstId + count - 1) +
           ") insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
           "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, MusicUploadSelected, "
           "MusicIsPodcast) select x, " +
           std::to_string(rootId) +
           ", 'f' || x, 2, 'f', 'M', 0, 1, 16, 2, 0, 0, 'T' "
           "|| x, 'h' || x, 0, 0, " +
           (podcast ? "1" : "0") + " from n;";
}

class FileDatabaseSelectionTest : public FileDatabaseTest {
protected:
    void SetUp() override {
        FileDatabaseTest::SetUp();
        // Revision 2 is written before the reopen so the database starts from it as its current
        // revision; the expected numbers from 3 on, and the check that a failed selection leaves
        // it at 2, depend on this.
        ASSERT_TRUE(Sql("insert into REVISIONS values (2, 0, 0, 0, 0, 0, 0, 0, 1)"));
        Reopen();
    }
    // Each call opens a fresh reader on the file, so it sees only what the database has already
    // written there.
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
    Rows Query(const std::string& sql) { return DbReader(DatabaseFile()).Rows(sql); }
    // Only revisions made by the test are listed, each row as text: revision, additions, playlist
    // additions, playlist item additions.
    Rows Revisions() {
        return Query(
            "select Revision, Additions, PlaylistAdditions, PlaylistItemAdditions from REVISIONS where "
            "Revision > 2 order by Revision");
    }
};

// 70 files are cut into revisions of at most 32 additions, 32 + 32 + 6 in revisions 3, 4 and 5,
// and the out parameter receives the first of them, 3.
TEST_F(FileDatabaseSelectionTest, SelectionsAreCutIntoCappedRevisions) {
    ASSERT_TRUE(Sql(Unselected(70, 1)));
    unsigned revision = 0;
    ASSERT_TRUE(db->SelectAllUnselected(revision));
    EXPECT_EQ(3u, revision);
    EXPECT_EQ((Rows{{"3", "32", "0", "0"}, {"4", "32", "0", "0"}, {"5", "6", "0", "0"}}), Revisions());
    EXPECT_EQ(5u, db->GetCurrentRevision());
    EXPECT_EQ(0, Value("select count(*) from XFILES where MusicUploadSelected = 0"));
    EXPECT_EQ((Rows{{"3", "32"}, {"4", "32"}, {"5", "6"}}),
              Query("select RevisionAdded, count(*) from XFILES group by RevisionAdded"));

    // One file, already selected, is stamped again in a revision of its own.
    ASSERT_TRUE(db->SelectCommon(SelectionCondition::OneFile(7), revision));
    // The single file takes a new revision even though it was already selected, and its
    // RevisionAdded moves there.
    EXPECT_EQ(6u, revision);
    EXPECT_EQ(6, Value("select RevisionAdded from XFILES where Id = 7"));
    EXPECT_EQ((Rows{{"6", "1", "0", "0"}}), Query("select Revision, Additions, PlaylistAdditions, "
                                                  "PlaylistItemAdditions from REVISIONS where Revision = 6"));
}

TEST_F(FileDatabaseSelectionTest, NewSongsAndPodcasts) {
    ASSERT_TRUE(Sql(Unselected(3, 1) + Unselected(2, 10, true) +
                    "update XFILES set MusicLastScanned = '2001-01-01 00:00:00' where Id = 1;"));
    config.config.SetFilterOutPodcasts(true);
    const int lastUpload = 1000000000;  // 2001-09-09: file 1 was scanned before it
    unsigned revision = 0;
    // With the podcast filter on, NewSongs picks only files 2 and 3: file 1 is left out by its
    // scan time, and files 10 and 11 because they are podcasts.
    ASSERT_TRUE(db->SelectCommon(SelectionCondition::NewSongs(lastUpload, true), revision));
    EXPECT_EQ((Rows{{"2"}, {"3"}}), Query("select Id from XFILES where MusicUploadSelected = 1 order by Id"));

    // Selecting all unselected files also obeys the podcast filter from the config, so the two
    // podcasts stay unselected.
    ASSERT_TRUE(db->SelectAllUnselected(revision));
    EXPECT_EQ(0, Value("select count(*) from XFILES where MusicUploadSelected = 0 and MusicIsPodcast = 0"));
    EXPECT_EQ(2, Value("select count(*) from XFILES where MusicUploadSelected = 0 and MusicIsPodcast = 1"));
    const long long before = Value("select count(*) from REVISIONS");
    EXPECT_TRUE(db->SelectPodcasts(true, revision));  // the filter on: nothing
    EXPECT_EQ(before, Value("select count(*) from REVISIONS"));
    // With the filter off, the two podcasts are selected and no file is left unselected.
    ASSERT_TRUE(db->SelectPodcasts(false, revision));
    EXPECT_EQ(0, Value("select count(*) from XFILES where MusicUploadSelected = 0"));
}

// Playlist K'1 already carries 'srv' and playlist N1 does not; file 4 starts selected, and entry
// 10 carries its own 'e10'. The quote in the name checks that the name reaches SQL escaped.
TEST_F(FileDatabaseSelectionTest, Playlists) {
    ASSERT_TRUE(Sql(Unselected(4, 1) + "update XFILES set MusicUploadSelected = 1 where Id = 4;"
                                       "insert into LISTS values (1, 'Known', 1, 257, 2, null, 'K''1', 'srv');"
                                       "insert into LISTS values (2, 'New', 1, 257, 2, null, 'N1', null);"
                                       "insert into LISTITEMS values (10, 'K''1', 1, 2, null, 'srv', 'e10');"
                                       "insert into LISTITEMS values (11, 'K''1', 2, 2, null, 'srv', null);"
                                       "insert into LISTITEMS values (12, 'K''1', 4, 2, null, 'srv', null);"
                                       "insert into LISTITEMS values (20, 'N1', 3, 2, null, null, null);"));
    unsigned revision = 0;
    ASSERT_TRUE(db->SelectPlaylist("K'1", revision));
    EXPECT_EQ(3u, revision);
    // Files 1 and 2 selected; entries 11 and 12 re-stamped; no playlist revision.
    EXPECT_EQ((Rows{{"3", "2", "0", "0"}, {"4", "0", "0", "2"}}), Revisions());
    // Entry 10 keeps revision 2 because it already carries 'e10', and entry 20 belongs to the
    // other playlist.
    EXPECT_EQ((Rows{{"10", "2"}, {"11", "4"}, {"12", "4"}, {"20", "2"}}),
              Query("select Id, RevisionAdded from LISTITEMS order by Id"));
    // The known playlist itself is not stamped again.
    EXPECT_EQ(2, Value("select RevisionAdded from LISTS where Id = 1"));

    // The other playlist gets its own revisions in order: file 3 in 5, the playlist in 6 and its
    // entry in 7; the out parameter again holds the first of them, 5.
    ASSERT_TRUE(db->SelectPlaylist("N1", revision));
    EXPECT_EQ(5u, revision);
    EXPECT_EQ((Rows{{"3", "2", "0", "0"},
                    {"4", "0", "0", "2"},
                    {"5", "1", "0", "0"},
                    {"6", "0", "1", "0"},
                    {"7", "0", "0", "1"}}),
              Revisions());
    EXPECT_EQ(6, Value("select RevisionAdded from LISTS where Id = 2"));
}

TEST_F(FileDatabaseSelectionTest, FailingStatementRollsTheRowsBack) {
    // The trigger aborts the update of file 40, which falls in the second batch of 32, so revision
    // 3 has already been inserted when the failure comes.
    ASSERT_TRUE(Sql(Unselected(40, 1) +
                    "create trigger block_40 before update of MusicUploadSelected on XFILES when new.Id = 40 begin "
                    "select raise(ABORT, 'blocked'); end;"));
    LogCapture log;
    unsigned revision = 0;
    // The selection reports failure and logs exactly one SQL error.
    EXPECT_FALSE(db->SelectAllUnselected(revision));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "SQL error updating XFILES"));
    EXPECT_EQ(0, Value("select count(*) from XFILES where MusicUploadSelected = 1"));
    EXPECT_TRUE(Revisions().empty());
    // Nothing of it is kept, the revision inserted before the failure included: once the block
    // goes, the same selection takes the same numbers, without a gap.
    EXPECT_EQ(2u, db->GetCurrentRevision());
    ASSERT_TRUE(Sql("drop trigger block_40"));
    ASSERT_TRUE(db->SelectAllUnselected(revision));
    EXPECT_EQ(3u, revision);
    // Once the trigger is dropped, the same 40 files split 32 + 8 into revisions 3 and 4.
    EXPECT_EQ((Rows{{"3", "32", "0", "0"}, {"4", "8", "0", "0"}}), Revisions());
    EXPECT_EQ(4u, db->GetCurrentRevision());
}

// Files 1 to 3 and podcasts 10 and 11 lie under root 1, and file 20 under root 2; P1 holds files 1
// and 2, and P2 holds podcast 10. File 1's old scan time keeps it out of the new count, so
// newCount is 5, or 3 with podcasts filtered, while unselectedCount is 6 or 4.
TEST_F(FileDatabaseSelectionTest, SelectionInfo) {
    ASSERT_TRUE(Sql(Unselected(3, 1, false, 1) + Unselected(2, 10, true, 1) + Unselected(1, 20, false, 2) +
                    "insert into ROOTS values (1, '/music/a', 1, 0);"
                    "insert into ROOTS values (2, '/music/b', 1, 0);"
                    "insert into LISTITEMS values (1, 'P1', 1, 2, null, null, null);"
                    "insert into LISTITEMS values (2, 'P1', 2, 2, null, null, null);"
                    "insert into LISTITEMS values (3, 'P2', 10, 2, null, null, null);"
                    "update XFILES set MusicLastScanned = '2001-01-01 00:00:00' where Id = 1;"));
    // The trigger stamps SQLite's own clock: the last upload lies an hour before the real time.
    config.config.SetLastUploadTime(static_cast<int>(_Port_GetCurrentTimeMs() / 1000 - 3600));
    struct Case {
        int source;
        bool filterPodcasts;
        int newCount, unselected;
        // Expected counts per key: playlist names for sharing sources 2 and 3, root paths for 0
        // and 4, nothing for 1 and -1. With source 4 the podcasts still count under /music/a
        // although the filter is on, and with source 3 the podcast-only P2 drops out.
        std::map<std::string, int> byKey;
    } cases[] = {
        {2, false, 5, 6, {{"P1", 2}, {"P2", 1}}},
        {3, true, 3, 4, {{"P1", 2}}},
        {0, false, 5, 6, {{"/music/a", 5}, {"/music/b", 1}}},
        {4, true, 3, 4, {{"/music/a", 5}, {"/music/b", 1}}},
        {1, false, 5, 6, {}},
        {-1, false, 5, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        config.config.SetMusicFilesSharing(c.source);
        config.config.SetFilterOutPodcasts(c.filterPodcasts);
        StatusSignals::FileSelectionDesc desc;
        db->GetFileSelectionInfo(&desc);
        EXPECT_EQ(c.newCount, desc.newCount);
        EXPECT_EQ(c.unselected, desc.unselectedCount);
        EXPECT_EQ(c.byKey, desc.countByKey);
    }
}

// Reads the whole file as bytes, with no line-ending conversion.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Labels two error reasons and two upload statuses; a code with no label is left out of the
// report. The caller owns the result and must pass it to Release.
StatusSignals::FailureReportParameters* Report(const std::string& path) {
    auto* params = StatusSignals::FailureReportParameters::Create();
    params->reportPath = PathOf(path);
    params->errorReasonLabels = {{XFILE_ERROR_NO_MUSIC, ZynUtf8String("Not music")},
                                 {XFILE_ERROR_DRM, ZynUtf8String("Protected")}};
    params->uploadStatusLabels = {{XFILE_LIMIT_EXCEEDED, ZynUtf8String("Limit")},
                                  {XFILE_UPLOAD_ERROR, ZynUtf8String("Upload error")}};
    return params;
}

TEST_F(FileDatabaseSelectionTest, FailureReport) {
    const std::string reportPath = folder / "FailureReport.txt";
    {
        auto* params = Report(reportPath);
        // The old text shows that the report file is rewritten, ending up empty when there is
        // nothing to report.
        std::ofstream(reportPath) << "old text";
        db->PrepareFailureReportInFile(params);
        EXPECT_EQ("", ReadFile(reportPath));
        EXPECT_TRUE(params->lastErrors.isEmpty());
        EXPECT_TRUE(params->previousErrors.isEmpty());
        EXPECT_TRUE(params->scanFailures.empty());
        StatusSignals::FailureReportParameters::Release(params);
    }
    // Batch revision 5 splits the upload failures: files added in 5 count as the last batch and
    // those from revision 2 as previous ones. File 5, deleted in revision 7, is not listed.
    config.config.SetCurrentBatchRevision(5);
    ASSERT_TRUE(
        Sql("insert into SCANFAILURES values ('/music/b.wma', 0);"
            "insert into SCANFAILURES values ('/music/a.txt', 1);"
            "insert into SCANFAILURES values ('/music/c.txt', 1);"
            "insert into SCANFAILURES values ('/music/other.xyz', 2);"  // no label: not listed
            "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
            "FileType, "
            "Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus) values "
            "(1, 1, 'now/err.mp3', 5, 'e', 'M', 0, 1, 16, 2, 0, 0, 'E', 'h1', 4),"
            "(3, 1, 'now/limit.mp3', 5, 'l', 'M', 0, 1, 16, 2, 0, 0, 'L', 'h3', 6),"
            "(4, 1, 'old/err.mp3', 2, 'o', 'M', 0, 1, 16, 2, 0, 0, 'O', 'h4', 4),"
            "(5, 1, 'old/gone.mp3', 2, 'g', 'M', 0, 1, 16, 2, 0, 0, 'G', 'h5', 4);"
            "update XFILES set RevisionDeleted = 7 where Id = 5;"));
    auto* params = Report(reportPath);
    db->PrepareFailureReportInFile(params);
    // Scan failures come first, then last-batch upload failures, then previous ones, each group
    // under its label and followed by a blank line. A label appears once per batch, as "Upload
    // error" does.
    EXPECT_EQ(
        "Protected:\n/music/b.wma\n\n"
        "Not music:\n/music/a.txt\n/music/c.txt\n\n"
        "Upload error:\nnow/err.mp3\n\n"
        "Limit:\nnow/limit.mp3\n\n"
        "Upload error:\nold/err.mp3\n\n",
        ReadFile(reportPath));
    // The summaries give one "label: count" line per group, split into the last batch and earlier
    // ones.
    EXPECT_STREQ("Protected: 1\nNot music: 2\nUpload error: 1\nLimit: 1\n", params->lastErrors.data());
    EXPECT_STREQ("Upload error: 1\n", params->previousErrors.data());
    // The scan failure with no label is not among the three kept.
    ASSERT_EQ(3u, params->scanFailures.size());
    EXPECT_STREQ("/music/a.txt", params->scanFailures[1].path.data());
    EXPECT_EQ(XFILE_ERROR_NO_MUSIC, params->scanFailures[1].code);
    ASSERT_EQ(2u, params->lastFailures.size());
    EXPECT_STREQ("now/limit.mp3", params->lastFailures[1].path.data());
    EXPECT_EQ(XFILE_LIMIT_EXCEEDED, params->lastFailures[1].code);
    ASSERT_EQ(1u, params->previousFailures.size());
    EXPECT_EQ(XFILE_UPLOAD_ERROR, params->previousFailures[0].code);
    StatusSignals::FailureReportParameters::Release(params);

    LogCapture log;
    // A path inside a missing folder cannot be opened: one error is logged with the path and the
    // error number, and the parameters stay empty.
    auto* unopenable = Report(folder / "no-such-folder/FailureReport.txt");
    db->PrepareFailureReportInFile(unopenable);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Major ERROR: could not open file " +
                                             (folder / "no-such-folder/FailureReport.txt") + " with error: 2"));
    EXPECT_TRUE(unopenable->lastErrors.isEmpty());
    EXPECT_TRUE(unopenable->scanFailures.empty());
    StatusSignals::FailureReportParameters::Release(unopenable);
}

}  // namespace
}  // namespace librarytest
