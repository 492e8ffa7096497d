// What a first scan writes into the library's files, counted under SQLite (FaultVfs): a file in
// write-ahead-log mode is written twice, once into the log and once from it into the file, and a
// first scan writes little more than that, however the folders list their files; nothing goes into
// SQLite's temporary files (a statement journal moved into one took every later insert of its batch
// with it).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FaultVfs.h"
#include "LibraryTestConfig.h"
#include "LibraryTestSupport.h"
#include "ScannerDatabaseView.h"
#include "ScratchFolder.h"
#include "StubDigest.h"
#include "base/ZynNativePath.h"
#include "library/database/FileDatabase.h"
#include "library/scan/FileScanner.h"

namespace {

using librarytest::OwnerProcessor;
using librarytest::PathOf;

constexpr int kArtists = 100;
constexpr int kAlbums = 2;  // per artist
constexpr int kTracks = 20;  // per album, and one more the readers refuse

// A stand-in tag reader: a song named after its file with an audio hash of its own (32 hex digits,
// in no order), or a damaged file refused.
bool StubReader(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    const std::string name = ZynNativePath(path).str();
    if (name.find("Refuse") != std::string::npos) {
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    }
    xfile.SetMediaType();
    xfile.Music().name = xfile.displayName;
    xfile.Music().artist = "Artist";
    xfile.Music().md5hash = librarytest::HexDigestOf(name);
    xfile.Music().stoptime = 180000;
    return true;
}

class FirstScanWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128];
        for (int a = 0; a < kArtists; ++a) {
            std::snprintf(name, sizeof name, "The Artist Known As Number %03d", a);
            const std::string artist = Music() + "/" + name;
            for (int b = 0; b < kAlbums; ++b) {
                std::snprintf(name, sizeof name, "%d - An Album Whose Title Is Long Enough", 1990 + b);
                const std::string album = artist + "/" + name;
                std::filesystem::create_directories(album);
                for (int t = 1; t <= kTracks; ++t) {
                    std::snprintf(name, sizeof name, "%02d - A Song With A Title Of Ordinary Length.mp3", t);
                    std::ofstream(album + "/" + name) << std::string(200, 'x');
                }
                std::ofstream(album + "/21 - A Song The Readers Refuse.mp3") << std::string(300, 'd');
            }
        }
    }

    std::string Music() const { return scratch / "music"; }
    std::string DbFile() const { return scratch / "db/ServerDatabase.db"; }

    testsupport::ScratchFolder scratch;
    librarytest::ScopedTestConfig config;
};

TEST_F(FirstScanWritesTest, AFirstScanWritesTheFileAboutTwice) {
    librarytest::FaultVfs counting;
    uint64_t databaseBefore = 0;
    uint64_t otherBefore = 0;
    {
        OwnerProcessor owner;
        std::filesystem::create_directories(scratch / "db");
        FileDatabase db(owner, PathOf(scratch / "db"), 32);
        ASSERT_TRUE(db.Initialize());
        // The batches as a scan of two thousand files a second cuts them: a few in this one.
        uint64_t calls = 0;
        db.SetBatchClock([&calls] { return ++calls / 2; });
        databaseBefore = counting.databaseBytesWritten;
        otherBefore = counting.otherBytesWritten;

        bool undeleted = false;
        const RootDirectory root{ROOT_TYPE_MUSIC, PathOf(Music())};
        ASSERT_TRUE(db.AddRootDirectory(root, undeleted));
        const unsigned rootId = db.GetRootIdByDirectory(root);
        bool empty = false;
        ASSERT_TRUE(db.BeginFullUpdate(true, false, false, empty));
        ScannerDatabaseView view(db);
        FileScanner scanner(view, empty, 0);
        FileScanner::Readers readers;
        readers.mp3 = &StubReader;
        scanner.SetReaders(readers);
        scanner.SetPacer(std::make_unique<Pacer>(100, 50, [] { return uint64_t{0}; }, [](unsigned) {}));
        int64_t lockedSkip = 0;
        ASSERT_TRUE(scanner.Scan(rootId, true, PathOf(Music()), ROOT_TYPE_MUSIC, "music", false, lockedSkip));
        {
            FileDatabaseLock::Holder hold(db.Lock());
            ASSERT_TRUE(db.closePendingRevision(true));
        }
        ASSERT_TRUE(db.EndFullUpdate());
        EXPECT_GE(calls, 2 * FileDatabase::kBatchMilliseconds);  // more than one batch
        DatabaseHandle handle(db.GetDatabase());
        EXPECT_EQ(kArtists * kAlbums * kTracks, handle.QueryInteger("select count(*) from XFILES where IsFolder = 0"));
    }
    // Closed, the log's last pages have gone into the file.
    const uint64_t databaseBytes = counting.databaseBytesWritten - databaseBefore;
    const uint64_t otherBytes = counting.otherBytesWritten - otherBefore;
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(DbFile(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(std::filesystem::exists(DbFile() + "-wal"));
    EXPECT_EQ(0u, otherBytes) << "written into temporary files";
    const double ratio = static_cast<double>(databaseBytes) / static_cast<double>(size);
    // 2.07 with the walk in the order of the stored paths, 2.21 in the order of ext4's listings.
    EXPECT_LE(ratio, 2.12) << databaseBytes << " bytes written for a file of " << size;
    RecordProperty("written_over_size", std::to_string(ratio));
}

}  // namespace
