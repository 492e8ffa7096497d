#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "ShellWriteLock.h"
#include "StatementLog.h"
#include "base/Trace.h"
#include "download.pb.h"
#include "library/database/SqliteUtils.h"

using testsupport::LogCapture;
using Rows = std::vector<std::vector<std::string>>;
using wireless_mobiro_brisko::DownloadTrackInfo;

namespace librarytest {
namespace {

// `count` waiting, selected music rows stamped with the revision, ids from `firstId` on; each with
// the server id the service gave it ("srv<id>"), unless `sent` is false.
std::string WaitingFiles(int count, int revision, int firstId = 1, const std::string& prefix = "f", bool sent = true) {
    return "with recursive n(x) as (select " + std::to_string(firstId) + " union all select x + 1 from n where x < " +
           std::to_string(firstId + count - 1) +
           ") insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
           "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, MusicUploadSelected, "
           "ServerId) select x, 1, '" +
           prefix + "' || x, " + std::to_string(revision) +
           ", 'f', 'M', 0, 1, 16, 2, 0, 0, 'T' || x, 'h' || x, 0, 1, " + (sent ? "'srv' || x" : "null") + " from n;";
}

class FileDatabaseQueuesTest : public FileDatabaseTest {
protected:
    long long Value(const std::string& sql) { return DbReader(DatabaseFile()).Value(sql); }
    Rows Query(const std::string& sql) { return DbReader(DatabaseFile()).Rows(sql); }
};

// The batch is of songs that can go: waiting files the service has not given an id yet (not sent,
// or sent in a revision not answered yet), listed first here, take none of its places.
TEST_F(FileDatabaseQueuesTest, UploadQueueIsHandedOutInBatches) {
    ASSERT_TRUE(Sql(WaitingFiles(600, 2, 1, "new", false) + WaitingFiles(1500, 2, 1001) +
                    "insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES where Id > 1000;"));
    std::vector<std::unique_ptr<UploadInfo>> out;
    ASSERT_TRUE(db->GetMusicToUpload(out, 0));
    ASSERT_EQ(1024u, out.size());
    EXPECT_EQ(1500, Value("select count(*) from FILESTOUPLOAD where Status = 1"));
    for (const auto& info : out) {
        ASSERT_NE(nullptr, info->xfile);
        EXPECT_FALSE(info->xfile->Music().serverId.empty()) << info->xfile->id;
    }
    EXPECT_FALSE(out[0]->xfile->Music().md5hash.empty());
}

TEST_F(FileDatabaseQueuesTest, UploadQueueOfOneRevisionWithItsAddresses) {
    ASSERT_TRUE(Sql(WaitingFiles(3, 2, 1) + WaitingFiles(3, 3, 10) +
                    "insert into FILESTOUPLOAD values (1, 2, 0, null, null);"
                    "insert into FILESTOUPLOAD values (10, 3, 0, 'https://s/it''s', 'https://u/1');"
                    "insert into FILESTOUPLOAD values (11, 3, 0, null, null);"
                    "update XFILES set MusicUploadStatus = 2 where Id = 12;"));
    std::vector<std::unique_ptr<UploadInfo>> out;
    db->GetMusicToUpload(out, 3);
    ASSERT_EQ(2u, out.size());
    for (const auto& info : out) {
        if (info->xfile->id == 10) {
            EXPECT_EQ("https://s/it's", info->sessionUrl);
            EXPECT_EQ("https://u/1", info->uploadUrl);
        } else {
            EXPECT_EQ(11u, info->xfile->id);
            EXPECT_EQ("", info->sessionUrl);
        }
    }
    EXPECT_EQ((Rows{{"1", "0"}, {"10", "1"}, {"11", "1"}}),
              Query("select XFileId, Status from FILESTOUPLOAD order by XFileId"));

    // A wanted file whose queue row is gone still comes, with empty addresses.
    ASSERT_TRUE(Sql("delete from FILESTOUPLOAD where XFileId = 1"));
    out.clear();
    db->GetMusicToUpload(out, 2);
    EXPECT_EQ(3u, out.size());
    for (const auto& info : out) {
        EXPECT_EQ("", info->sessionUrl);
        EXPECT_EQ("", info->uploadUrl);
    }
}

// A handover that another process's write lock refuses (the sqlite3 program holding BEGIN
// IMMEDIATE past the busy timeout) hands nothing out and says so, so that the caller asks again; the
// watch of the caller sees the cause and no line of it is at ERROR. Once the lock goes, the same call
// hands the songs out and marks their rows.
TEST_F(FileDatabaseQueuesTest, RefusedUploadQueueHandoverHandsNothingOut) {
    ASSERT_TRUE(Sql(WaitingFiles(2, 2) + "insert into FILESTOUPLOAD select Id, 2, 0, null, null from XFILES;"));
    db->SetBusyTimeout(50);
    for (int revision : {0, 2}) {
        SCOPED_TRACE(revision);
        std::vector<std::unique_ptr<UploadInfo>> out;
        {
            ShellWriteLock lock(DatabaseFile());
            ASSERT_TRUE(lock.Held());
            LogCapture log;
            DatabaseFaultWatch watch;
            EXPECT_FALSE(db->GetMusicToUpload(out, revision));
            EXPECT_EQ(SQLITE_BUSY, watch.Fault() & 0xFF);
            EXPECT_TRUE(out.empty()) << "nothing handed out whose row does not say so";
            for (const testsupport::LogLine& line : log.Lines()) {
                EXPECT_NE(TRACE_ERROR, line.level) << line.message;
            }
        }
        EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD where Status <> 0"));
        EXPECT_TRUE(db->GetMusicToUpload(out, revision));
        EXPECT_EQ(2u, out.size());
        EXPECT_EQ(2, Value("select count(*) from FILESTOUPLOAD where Status = 1"));
        ASSERT_TRUE(Sql("update FILESTOUPLOAD set Status = 0"));
    }
}

TEST_F(FileDatabaseQueuesTest, SessionsRemovalAndStartUpRepair) {
    ASSERT_TRUE(Sql(WaitingFiles(4, 2) + "update XFILES set MD5Hash = 'same' where Id in (1, 2);"
                                         "update XFILES set MusicUploadStatus = 4 where Id = 4;"
                                         "insert into FILESTOUPLOAD values (1, 2, 0, null, null);"
                                         "insert into FILESTOUPLOAD values (3, 2, 1, 's3', 'u3');"));
    LogCapture log;
    EXPECT_TRUE(db->UpdateUploadSession(1, 1, "https://s/'a'", "https://u/'b'"));
    EXPECT_EQ((Rows{{"1", "https://s/'a'", "https://u/'b'"}}),
              Query("select Status, SessionUrl, UploadUrl from FILESTOUPLOAD where XFileId = 1"));
    EXPECT_TRUE(db->UpdateUploadSession(99, 0, "x", "y"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO,
                            "Where to resume the upload of song 99 is not kept: the song left the music library "
                            "meanwhile"))
        << log.Dump();

    EXPECT_TRUE(db->RemoveFromUpload(1, "same", XFILE_UPLOAD_UPLOADED));
    EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD where XFileId = 1"));
    EXPECT_EQ((Rows{{"2"}, {"2"}}), Query("select MusicUploadStatus from XFILES where MD5Hash = 'same'"));
    EXPECT_EQ(1, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(1, config.config.GetMusicFilesWithErrors());

    // The repair: rows of deleted files go; handed-out rows are queued again with their addresses.
    ASSERT_TRUE(
        Sql("insert into FILESTOUPLOAD values (2, 2, 1, 's2', 'u2');"
            "update XFILES set RevisionDeleted = 3 where Id = 2;"));
    EXPECT_TRUE(db->ResetUploadQueue());
    EXPECT_EQ((Rows{{"3", "0", "s3", "u3"}}),
              Query("select XFileId, Status, SessionUrl, UploadUrl from FILESTOUPLOAD"));
}

// Copies of one song (one audio hash) are one upload: one record for the song, with the session of
// its queue row whichever copy holds it, and every change made through any copy lands on that row.
TEST_F(FileDatabaseQueuesTest, CopiesOfOneSongShareOneQueueRow) {
    ASSERT_TRUE(Sql(WaitingFiles(2, 2, 1) + WaitingFiles(4, 3, 3) +
                    "update XFILES set MD5Hash = 'song' where Id in (1, 2, 3);"
                    "update XFILES set MD5Hash = 'lone' where Id in (5, 6);"
                    "insert into FILESTOUPLOAD values (1, 2, 0, 's1', 'u1');"
                    "insert into FILESTOUPLOAD values (4, 3, 0, null, null);"));
    LogCapture log;
    auto handedOut = [&](int revision) {
        std::vector<std::unique_ptr<UploadInfo>> out;
        db->GetMusicToUpload(out, revision);
        Rows rows;
        for (const auto& info : out) {
            rows.push_back({info->xfile->Music().md5hash, info->sessionUrl, info->uploadUrl});
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ((Rows{{"h4", "", ""}, {"lone", "", ""}, {"song", "s1", "u1"}}), handedOut(0));
    // The copy of revision 3 comes for the song, with the session its first copy began.
    EXPECT_EQ((Rows{{"h4", "", ""}, {"lone", "", ""}, {"song", "s1", "u1"}}), handedOut(3));

    // Asked for again (a copy's metadata), the song keeps its row and session.
    db->AddToUpload("song", 3);
    // A session written through a copy goes to the song's row; a song without a row gets one.
    EXPECT_TRUE(db->UpdateUploadSession(3, 1, "s9", "u9"));
    EXPECT_TRUE(db->UpdateUploadSession(5, 1, "s5", "u5"));
    EXPECT_EQ((Rows{{"1", "2", "1", "s9", "u9"}, {"4", "3", "1", "NULL", "NULL"}, {"5", "3", "1", "s5", "u5"}}),
              Query("select XFileId, Revision, Status, SessionUrl, UploadUrl from FILESTOUPLOAD order by XFileId"));

    // Done through another copy: the song's row goes and every copy is uploaded.
    EXPECT_TRUE(db->RemoveFromUpload(2, "song", XFILE_UPLOAD_UPLOADED));
    EXPECT_EQ((Rows{{"4"}, {"5"}}), Query("select XFileId from FILESTOUPLOAD order by XFileId"));
    EXPECT_EQ((Rows{{"2"}, {"2"}, {"2"}}), Query("select MusicUploadStatus from XFILES where MD5Hash = 'song'"));

    // Failed until the next start through a copy without a row: the song's row waits for it, and
    // the start makes every copy wait for its upload again.
    ASSERT_TRUE(db->FailUploadUntilNextStart(6, "lone"));
    ASSERT_TRUE(Sql("delete from FILESTOUPLOAD where XFileId = 4"));
    ASSERT_TRUE(db->FailUploadUntilNextStart(4, "h4"));
    EXPECT_EQ((Rows{{"4", "2", ""}, {"5", "2", ""}}),
              Query("select XFileId, Status, SessionUrl from FILESTOUPLOAD order by XFileId"));
    EXPECT_EQ((Rows{{"4", "4"}, {"5", "4"}, {"6", "4"}}),
              Query("select Id, MusicUploadStatus from XFILES where Id in (4, 5, 6) order by Id"));
    EXPECT_TRUE(db->ResetUploadQueue());
    EXPECT_EQ((Rows{{"4", "0"}, {"5", "0"}, {"6", "0"}}),
              Query("select Id, MusicUploadStatus from XFILES where Id in (4, 5, 6) order by Id"));
    for (const auto& line : log.Lines()) {
        EXPECT_LT(line.level, TRACE_WARNING) << line.message;
    }
}

// A file replaced while it was sent (a copy that was still being written when the scan read it,
// finished since): the upload of its old bytes fails, but the failure is not the song's. The
// finished file, read by the scan meanwhile with the same audio hash (a FLAC's says what the whole
// audio will be), keeps waiting for its upload and is handed out again; a failure of a file that is
// still the library's is the song's, as before.
TEST_F(FileDatabaseQueuesTest, FailedUploadOfAFileReplacedMeanwhileIsNotTheSongsFailure) {
    struct Case {
        const char* what;
        const char* replaced;  // what the scan did to the row that was sent
    };
    const std::vector<Case> cases = {
        {"the row sent marked deleted", "update XFILES set RevisionDeleted = 3 where Id = 1;"},
        {"the row sent gone", "delete from XFILES where Id = 1;"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Sql("delete from FILESTOUPLOAD; delete from XFILES;" + WaitingFiles(1, 2, 1) +
                        WaitingFiles(1, 3, 2) + WaitingFiles(1, 3, 3, "other") +
                        "update XFILES set MD5Hash = 'song' where Id in (1, 2);"
                        "insert into FILESTOUPLOAD values (1, 2, 1, 's1', 'u1');"
                        "insert into FILESTOUPLOAD values (2, 3, 1, null, null);"
                        "insert into FILESTOUPLOAD values (3, 3, 1, null, null);" +
                        c.replaced))
            << c.what;
        LogCapture log;
        const int errorsBefore = config.config.GetMusicFilesWithErrors();
        EXPECT_TRUE(db->RemoveFromUpload(1, "song", XFILE_TRANSCODE_ERROR)) << c.what;
        EXPECT_EQ((Rows{{"0"}}), Query("select MusicUploadStatus from XFILES where Id = 2")) << c.what;
        EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD where XFileId = 1")) << c.what;
        EXPECT_EQ(errorsBefore, config.config.GetMusicFilesWithErrors()) << c.what;
        EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "changed or left the library while it was sent")) << c.what
                                                                                                        << log.Dump();
        std::vector<std::unique_ptr<UploadInfo>> out;
        ASSERT_TRUE(db->GetMusicToUpload(out, 0)) << c.what;
        std::vector<unsigned> ids;
        for (const auto& info : out) {
            ids.push_back(info->xfile->id);
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ((std::vector<unsigned>{2, 3}), ids) << c.what;

        // The failure of a file that is still the library's stays the song's.
        EXPECT_TRUE(db->RemoveFromUpload(3, "h3", XFILE_TRANSCODE_ERROR)) << c.what;
        EXPECT_EQ((Rows{{"9"}}), Query("select MusicUploadStatus from XFILES where Id = 3")) << c.what;
        EXPECT_EQ(0, Value("select count(*) from FILESTOUPLOAD where XFileId = 3")) << c.what;
    }
}

TEST_F(FileDatabaseQueuesTest, FilePathById) {
    const std::string rootFolder = folder / "music";
    std::filesystem::create_directories(rootFolder + "/a");
    std::ofstream(rootFolder + "/a/song.mp3") << "x";
    std::ofstream(folder / "library.mp3") << "x";
    bool undeleted = false;
    ASSERT_TRUE(db->AddRootDirectory({ROOT_TYPE_MUSIC, PathOf(rootFolder)}, undeleted));
    ASSERT_TRUE(db->AddRootDirectory({ROOT_TYPE_MUSIC, PathOf(folder / "gone")}, undeleted));
    const unsigned root = db->GetRootIdByDirectory({ROOT_TYPE_MUSIC, PathOf(rootFolder)});
    const unsigned goneRoot = db->GetRootIdByDirectory({ROOT_TYPE_MUSIC, PathOf(folder / "gone")});
    ASSERT_TRUE(Sql("update ROOTS set Deleted = 1 where Id = " + std::to_string(goneRoot)));
    const unsigned inRoot = Insert(*MusicRecord("A", "a", 10, FILETYPE_FLAC), 2, true, root, "a/song.mp3");
    const unsigned fromLibrary = Insert(*MusicRecord("B", "b"), 2, true, 0, folder / "library.mp3");
    const unsigned underGone = Insert(*MusicRecord("C", "c"), 2, true, goneRoot, "x.mp3");
    const unsigned folderRow = Insert(*FolderRecord("a"), 2, true, root, "a");
    const unsigned missing = Insert(*MusicRecord("D", "d"), 2, true, root, "a/missing.mp3");

    struct Case {
        unsigned id;
        bool found;
        std::string path;
        std::string line;
    } cases[] = {
        {inRoot, true, rootFolder + "/a/song.mp3", ""},
        {fromLibrary, true, folder / "library.mp3", ""},
        {underGone, false, "",
         "The folder of song " + std::to_string(underGone) +
             " is no longer one of the library's folders: its file is not looked for"},
        {folderRow, false, "",
         "No song of the library has the id " + std::to_string(folderRow) +
             " now (it is a folder): its file is not looked for"},
        {missing, false, "",
         "The file of song " + std::to_string(missing) + " is not at " + rootFolder +
             "/a/missing.mp3 now (No such file or directory)"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ZynFilePath path = PathOf("stale");
        XFileType type = FILETYPE_UNKNOWN;
        EXPECT_EQ(c.found, db->GetFilePathById(c.id, path, &type)) << c.id;
        EXPECT_EQ(c.path, ZynUtf8String(path).data()) << c.id;
        if (!c.line.empty()) {
            EXPECT_EQ(1u, log.Count(TRACE_INFO, c.line)) << log.Dump();
        }
    }
    XFileType type = FILETYPE_UNKNOWN;
    ZynFilePath path;
    ASSERT_TRUE(db->GetFilePathById(inRoot, path, &type));
    EXPECT_EQ(FILETYPE_FLAC, type);
    EXPECT_TRUE(db->GetFilePathById(inRoot, path, nullptr));
}

DownloadTrackInfo Track(const std::string& id, int64_t size = 1000, const std::string& title = "Title") {
    DownloadTrackInfo track;
    track.set_id(id);
    track.set_title(title);
    track.set_album("Album");
    track.set_album_artist("Album Artist");
    track.set_artist("Artist");
    track.set_track_number(7);
    track.set_track_size(size);
    return track;
}

TEST_F(FileDatabaseQueuesTest, DownloadQueue) {
    db->AddSongToDownload(Track("s1", 100, "It's \"quoted\""));
    ASSERT_TRUE(db->UpdateSongDownloadStatus("s1", DOWNLOAD_QUEUE_FAILED));
    db->AddSongToDownload(Track("s1", 999, "Other"));  // queued again: the first row and state stay
    EXPECT_EQ((Rows{{"s1", "It's \"quoted\"", "2", "100"}}),
              Query("select songId, title, Status, track_size from FILESTODOWNLOAD"));
    ASSERT_TRUE(db->ClearSongsToDownload());
    EXPECT_EQ(0, Value("select count(*) from FILESTODOWNLOAD"));

    ASSERT_TRUE(
        Sql("with recursive n(x) as (select 1 union all select x + 1 from n where x < 1500) insert into "
            "FILESTODOWNLOAD (songId, title, track_number, track_size) select 'id' || x, 'T''' || x, x, 10 "
            "from n;"));
    std::vector<std::unique_ptr<DownloadTrackInfo>> out;
    db->GetSongsToDownload(out);
    EXPECT_EQ(1024u, out.size());
    EXPECT_EQ(1024, Value("select count(*) from FILESTODOWNLOAD where Status = 1"));
    out.clear();
    db->GetSongsToDownload(out);
    EXPECT_EQ(476u, out.size());
    EXPECT_EQ(1500, Value("select count(*) from FILESTODOWNLOAD where Status = 1"));
    ASSERT_TRUE(db->ResetSongsDownloading());
    EXPECT_EQ(1500, Value("select count(*) from FILESTODOWNLOAD where Status = 0"));
    // A larger handover takes more at once, a limit below one takes one.
    out.clear();
    ASSERT_TRUE(db->GetSongsToDownload(out, 1400));
    EXPECT_EQ(1400u, out.size());
    out.clear();
    ASSERT_TRUE(db->GetSongsToDownload(out, 0));
    EXPECT_EQ(1u, out.size());
    EXPECT_EQ(1401, Value("select count(*) from FILESTODOWNLOAD where Status = 1"));
    ASSERT_TRUE(db->ResetSongsDownloading());
    ASSERT_TRUE(db->ClearSongsToDownload());

    // Every field back, the size as its low 32 bits with their sign.
    db->AddSongToDownload(Track("big", (int64_t{1} << 31) + 5, "Big 'one'"));
    out.clear();
    db->GetSongsToDownload(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("big", out[0]->id());
    EXPECT_EQ("Big 'one'", out[0]->title());
    EXPECT_EQ("Album", out[0]->album());
    EXPECT_EQ("Album Artist", out[0]->album_artist());
    EXPECT_EQ("Artist", out[0]->artist());
    EXPECT_EQ(7, out[0]->track_number());
    EXPECT_EQ(-2147483643LL, out[0]->track_size());

    EXPECT_FALSE(db->IsAlreadyDownloaded("md5 'x'"));
    EXPECT_TRUE(db->AddAlreadyDownloaded("md5 'x'", "Artist - Title"));
    EXPECT_TRUE(db->AddAlreadyDownloaded("md5 'x'", "again"));
    EXPECT_TRUE(db->IsAlreadyDownloaded("md5 'x'"));
    EXPECT_EQ(1, Value("select count(*) from FILESALREADYDOWNLOADED"));
}

TEST_F(FileDatabaseQueuesTest, DoneWithDownloads) {
    struct Case {
        int stored, failed, queued;
        bool done;
        long long remaining;
    } cases[] = {
        {0, 0, 0, true, 0},
        {7, 3, 0, true, 0},
        {7, 2, 1, false, 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + c.failed + c.queued);
        ASSERT_TRUE(db->ClearSongsToDownload());
        config.config.SetMusicTotalFilesToDownload(-1);
        int n = 0;
        for (auto [count, status] : {std::pair{c.stored, 3}, std::pair{c.failed, 2}, std::pair{c.queued, 0}}) {
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(Sql("insert into FILESTODOWNLOAD (songId, track_number, Status, track_size) values ('s" +
                                std::to_string(++n) + "', 1, " + std::to_string(status) + ", " +
                                (status == 0 ? "1234" : "99") + ")"));
            }
        }
        EXPECT_EQ(c.done, db->IsDoneWithDownloads());
        EXPECT_EQ(-1, config.config.GetMusicTotalFilesToDownload()) << "the question stores nothing";
        EXPECT_TRUE(db->StoreDownloadCounters());
        EXPECT_EQ(c.stored + c.failed + c.queued, config.config.GetMusicTotalFilesToDownload());
        EXPECT_EQ(c.stored, config.config.GetMusicFilesDownloaded());
        EXPECT_EQ(c.failed, config.config.GetMusicFilesFailedToDownload());
        EXPECT_EQ(c.remaining, config.config._prefs->GetInt64(ZynUtf8String("DownloadFullFileBytesRemaining")));
    }
}

// The download counters the Download tab shows move with every track: the program's own writes to
// the queue move them as they write, so that they are not counted from every row again after each
// track (which would cost the whole queue per track); another program's change of the queue makes
// the next look count again. After every step they are what a count from scratch gives, also after
// a write that another program's lock refused.
TEST_F(FileDatabaseQueuesTest, DownloadCountersFollowTheProgramsOwnWritesAndCountAgainOnlyForTheRest) {
    StatementLog log;
    Reopen();  // connections that the log sees
    const std::vector<DownloadTrackInfo> page = {Track("t1", 100), Track("t2", 200), Track("t3", 300)};
    struct Case {
        const char* write;
        std::function<void()> run;
        bool counted;  // the queue's rows are counted again
    } cases[] = {
        {"nothing counted yet", [] {}, true},
        {"a page of the export list",
         [&] {
             EXPECT_TRUE(db->AddSongsToDownload({&page[0], &page[1], &page[2]}));
         },
         false},
        {"a track exported again", [&] { EXPECT_TRUE(db->AddSongToDownload(Track("t1", 999))); }, false},
        {"the queue handed over",
         [&] {
             std::vector<std::unique_ptr<DownloadTrackInfo>> out;
             EXPECT_TRUE(db->GetSongsToDownload(out));
         },
         false},
        {"a track stored", [&] { EXPECT_TRUE(db->RecordDownloaded("t1", "hash-1", "/downloads/t1.mp3")); }, false},
        {"a track failed", [&] { EXPECT_TRUE(db->UpdateSongDownloadStatus("t2", DOWNLOAD_QUEUE_FAILED)); }, false},
        {"a state of an unknown track", [&] { EXPECT_TRUE(db->UpdateSongDownloadStatus("t9", DOWNLOAD_QUEUE_FAILED)); },
         false},
        {"the next start's repair", [&] { EXPECT_TRUE(db->ResetSongsDownloading()); }, false},
        {"another program changes a state",
         [&] { ASSERT_TRUE(RunSql("update FILESTODOWNLOAD set Status = 3 where songId = 't3';")); }, true},
        {"another program renames a track",
         [&] { ASSERT_TRUE(RunSql("update FILESTODOWNLOAD set title = 'x' where songId = 't3';")); }, false},
        {"the end of the run", [&] { EXPECT_TRUE(db->ClearSongsToDownload()); }, false},
        {"the next run's list", [&] { EXPECT_TRUE(db->AddSongsToDownload({&page[1]})); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        c.run();
        log.Take();
        const bool done = db->IsDoneWithDownloads();
        EXPECT_TRUE(db->StoreDownloadCounters());
        bool counted = false;
        for (const std::string& statement : log.Take()) {
            counted = counted || statement.rfind("select count(*) as Total", 0) == 0;
        }
        EXPECT_EQ(c.counted, counted);
        const int total = static_cast<int>(Value("select count(*) from FILESTODOWNLOAD"));
        const int stored = static_cast<int>(Value("select count(*) from FILESTODOWNLOAD where Status = 3"));
        const int failed = static_cast<int>(Value("select count(*) from FILESTODOWNLOAD where Status = 2"));
        EXPECT_EQ(total, config.config.GetMusicTotalFilesToDownload());
        EXPECT_EQ(stored, config.config.GetMusicFilesDownloaded());
        EXPECT_EQ(failed, config.config.GetMusicFilesFailedToDownload());
        EXPECT_EQ(Value("select coalesce(sum(track_size), 0) from FILESTODOWNLOAD where Status in (0, 1)"),
                  config.config._prefs->GetInt64(ZynUtf8String("DownloadFullFileBytesRemaining")));
        EXPECT_EQ(total == stored + failed, done);
    }
    db->SetBusyTimeout(50);
    {
        ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        LogCapture capture;
        EXPECT_FALSE(db->UpdateSongDownloadStatus("t2", DOWNLOAD_QUEUE_DOWNLOADED));
    }
    EXPECT_FALSE(db->IsDoneWithDownloads());
    EXPECT_TRUE(db->StoreDownloadCounters());
    EXPECT_EQ(0, config.config.GetMusicFilesDownloaded());
    EXPECT_TRUE(db->UpdateSongDownloadStatus("t2", DOWNLOAD_QUEUE_DOWNLOADED));
    EXPECT_TRUE(db->IsDoneWithDownloads());
    EXPECT_TRUE(db->StoreDownloadCounters());
    EXPECT_EQ(1, config.config.GetMusicFilesDownloaded());
}

}  // namespace
}  // namespace librarytest
