// The counts that a start, a pass and an upload take of the library's songs (the songs to upload,
// and the uploaded songs and those that failed of the current batch, each audio hash once) count as
// SQLite's own count of distinct hashes does, and write nothing into SQLite's temporary files at a
// size where a grouping by hash sorts through one (from between 30,000 and 40,000 songs under
// SQLite's default cache; 5 MB at 60,000).
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FaultVfs.h"
#include "LibraryDbReader.h"
#include "LibraryTestSupport.h"
#include "library/database/FileDatabase.h"

namespace librarytest {
namespace {

class FileDatabaseCountsTest : public LibraryTest {
protected:
    std::unique_ptr<FileDatabase> Open() {
        return std::make_unique<FileDatabase>(owner, DatabaseFolder(), 32, clock.Clock());
    }
    // A new library of `songs` songs in revisions 2 to 4, as another program could leave it: most
    // audio hashes written as the program writes them (32 lower-case hex digits), two songs to a
    // hash, some in capitals or short (told apart as SQLite tells them apart); of every state,
    // some without one, some deleted, unselected or without a name.
    void MakeLibrary(int songs) {
        {
            auto db = Open();
            ASSERT_TRUE(db->Initialize());
        }
        const std::string hash =
            "case when i % 97 = 0 then printf('%016X%016X', (i / 2) * 2654435761, (i / 2) * 40503) "
            "when i % 89 = 0 then 'h' || (i % 7) "
            "else printf('%016x%016x', (i / 2) * 2654435761, (i / 2) * 40503) end";
        ASSERT_TRUE(RunSql(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(songs) +
            ") insert into XFILES (RootId, FileHandle, RevisionAdded, RevisionDeleted, DisplayName, DisplayPath, "
            "IsFolder, Size, FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, "
            "MusicUploadSelected) select 1, 'song' || i || '.mp3', 2 + i % 3, case when i % 19 = 0 then 4 end, "
            "'s', 'M', 0, 1, 16, 2, 0, 0, case when i % 17 <> 0 then 'Song ' || i end, " +
            hash + ", case when i % 5 <> 0 then i % 13 end, i % 11 <> 0 from n;"));
    }
    // SQLite's count of the distinct hashes of the live songs from the revision on that match.
    long long Distinct(const std::string& match, int revision) {
        return DbReader(DatabaseFile())
            .Value(
                "select count(distinct MD5Hash) from XFILES where RevisionDeleted is null and IsFolder = 0 and "
                "RevisionAdded >= " +
                std::to_string(revision) + " and " + match);
    }
    long long ToUpload(int revision) {
        return Distinct("MusicName is not null and FileType > 1 and MusicUploadSelected = 1", revision);
    }
    long long Uploaded(int batch) { return Distinct("MusicUploadStatus in (1, 2, 5)", batch); }
    long long Failed(int batch) { return Distinct("MusicUploadStatus not in (0, 1, 2, 5)", batch); }
};

TEST_F(FileDatabaseCountsTest, EachAudioHashCountsOnceAsSQLiteCountsIt) {
    ASSERT_NO_FATAL_FAILURE(MakeLibrary(5000));
    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    for (const int revision : {0, 3, 4, 5}) {
        SCOPED_TRACE(revision);
        config.config.SetCurrentBatchRevision(revision);
        EXPECT_EQ(ToUpload(revision), db->GetMusicFilesToUploadCount(revision));
        EXPECT_EQ(Uploaded(revision), db->GetUploadedFilesCount());
        EXPECT_EQ(Failed(revision), db->GetFilesWithErrorsCount());
        db->UpdateUploadCounters();
        EXPECT_EQ(Uploaded(revision), config.config.GetMusicFilesUploaded());
        EXPECT_EQ(Failed(revision), config.config.GetMusicFilesWithErrors());
    }
    EXPECT_GT(Uploaded(0), 500);
    EXPECT_GT(Failed(0), 500);
}

TEST_F(FileDatabaseCountsTest, AStartAndItsCountsWriteNothingToTemporaryFiles) {
    constexpr int kSongs = 60000;
    ASSERT_NO_FATAL_FAILURE(MakeLibrary(kSongs));
    config.config.SetCurrentBatchRevision(0);
    const long long toUpload = ToUpload(0);
    const long long uploaded = Uploaded(3);
    const long long failed = Failed(3);
    librarytest::FaultVfs counting;
    {
        auto db = Open();
        ASSERT_TRUE(db->Initialize());  // counts both upload counts
        EXPECT_EQ(toUpload, db->GetMusicFilesToUploadCount(0));
        config.config.SetCurrentBatchRevision(3);
        db->UpdateUploadCounters();
        EXPECT_EQ(3u, db->GetRowReads().counts);
    }
    EXPECT_EQ(0u, counting.otherBytesWritten.load()) << "written into temporary files";
    EXPECT_EQ(uploaded, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(failed, config.config.GetMusicFilesWithErrors());
}

}  // namespace
}  // namespace librarytest
