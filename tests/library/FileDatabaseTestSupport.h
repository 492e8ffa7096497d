// A library database opened in a scratch folder, and records to write into it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "LibraryDbReader.h"
#include "LibraryTestSupport.h"
#include "config/XFile.h"
#include "library/database/FileDatabase.h"
#include "library/database/SongHashListing.h"

namespace librarytest {

// A music record with the given title, hash and size; everything else plain.
inline std::unique_ptr<XFile> MusicRecord(const std::string& title, const std::string& md5hash, uint32_t size = 1000,
                                          XFileType type = FILETYPE_MP3) {
    auto file = std::make_unique<XFile>(std::vector<std::string>{"Music", "Artist", "Album"}, title + ".mp3",
                                        1600000000, 1600000000, size, false);
    file->fileType = type;
    file->usage = XFILE_USAGE_ID3_ALBUM_ART;
    file->SetMediaType();
    file->Music().name = title;
    file->Music().md5hash = md5hash;
    file->Music().time = 180000;
    file->Music().stoptime = 180000;
    return file;
}

// Lists the songs of every revision so far for the look-ups by their audio hash, as the metadata
// upload does before the service answers about them.
inline bool ListEverySong(FileDatabase& db) {
    for (unsigned revision = 2; revision <= db.GetCurrentRevision(); ++revision) {
        if (!SongHashListing::ListRevision(db, revision)) {
            return false;
        }
    }
    return true;
}

// Counts the songs listed for the look-ups by their audio hash: those in LISTEDHASHES and those
// waiting to go there.
inline constexpr char kListedSongsSql[] =
    "select (select count(*) from LISTEDHASHES) + (select count(*) from PENDINGLISTINGS)";

inline std::unique_ptr<XFile> FolderRecord(const std::string& name) {
    return std::make_unique<XFile>(std::vector<std::string>{"Music"}, name, 1600000000, 1600000000, 0, true);
}

// Fixture with an initialized database that tests fill through the row writer and with SQL.
class FileDatabaseTest : public LibraryTest {
protected:
    void SetUp() override { Reopen(); }

    // Closes and opens the database again, so that its revision state is read from the file.
    void Reopen(unsigned cap = 32) {
        db.reset();
        db = std::make_unique<FileDatabase>(owner, DatabaseFolder(), cap, clock.Clock());
        ASSERT_TRUE(db->Initialize());
    }

    // Writes a row stamped with the revision; returns its id.
    unsigned Insert(const XFile& record, int revision, bool selected = true, unsigned rootId = 1,
                    const std::string& path = std::string()) {
        DatabaseHandle handle(db->GetDatabase());
        std::string name = path.empty() ? "f" + std::to_string(++_paths) : path;
        return static_cast<unsigned>(db->insertXFile(handle, record, rootId, PathOf(name), revision, selected));
    }

    // Runs one or more statements on a connection of the database's pool.
    bool Sql(const std::string& statements) {
        DatabaseHandle handle(db->GetDatabase());
        char* error = nullptr;
        int code = sqlite3_exec(handle.Connection(), statements.c_str(), nullptr, nullptr, &error);
        if (code != SQLITE_OK) {
            ADD_FAILURE() << statements << ": " << (error != nullptr ? error : "");
        }
        sqlite3_free(error);
        return code == SQLITE_OK;
    }

    // Closed revisions 2 .. last (no counts), so that reading their deltas is allowed after Reopen.
    void CloseRevisionsUpTo(int last) {
        for (int r = 2; r <= last; ++r) {
            ASSERT_TRUE(Sql("insert into REVISIONS values (" + std::to_string(r) + ", 0, 0, 0, 0, 0, 0, 0, 0)"));
        }
        Reopen();
    }

    std::unique_ptr<FileDatabase> db;

private:
    int _paths = 0;
};

}  // namespace librarytest
