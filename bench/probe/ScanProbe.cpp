// A process started for one measurement of the scan benchmark (bench/ScanInsertBench.cpp), so
// that every run starts as a user's program does: nothing cached in the process, only in the
// system. It prints one line of "name=value" figures ("wall=<s> cpu=<s>", and more for a rescan, or
// "known_bytes=<bytes per known file>"), and exits 0 when the step worked.
//   tunepost_bench_scan_probe bare   TREE DBFOLDER   the lean walk (readdir, and fstatat on the
//                                                    folder's descriptor) and one batched insert
//                                                    into a new file of the file format's schema
//                                                    (without what the program adds to it), in the
//                                                    write-ahead log with synchronous=1
//   tunepost_bench_scan_probe bare-probe TREE DBFOLDER
//                                                    the probed walk, the scan's anchor: the same,
//                                                    each file also opened, a read lease taken and
//                                                    given back and its first 189 bytes read, as
//                                                    the scanner does
//   tunepost_bench_scan_probe first  TREE DBFOLDER   first scan into a new database
//   tunepost_bench_scan_probe first-logged TREE DBFOLDER
//                                                    the same, writing the program's own log file
//                                                    (its appender and layout) in DBFOLDER
//   tunepost_bench_scan_probe first-no-hash-index TREE DBFOLDER
//                                                    the first scan with the indexes on the audio
//                                                    hash dropped from the new database; every
//                                                    first scan also prints the bytes it handed to
//                                                    write calls ("written_bytes", the log file
//                                                    included) and the database's size after it
//                                                    ("db_bytes")
//   tunepost_bench_scan_probe walk   TREE            the lean walk only: readdir, and fstatat of
//                                                    each entry on its folder's descriptor, no
//                                                    string made per entry
//   tunepost_bench_scan_probe rescan TREE DBFOLDER   the program's passes over the database a first
//                                                    scan made, nothing changed: the pass after the
//                                                    one that starts the program ("wall", "cpu";
//                                                    what a running program spends on each rescan),
//                                                    that first one ("startup_wall", "startup_cpu"),
//                                                    the pass after the engine wrote one upload
//                                                    session ("after_write_wall",
//                                                    "after_write_cpu"), and the pass after it
//                                                    recorded a song uploaded and read its
//                                                    counters, which follow that answer
//                                                    ("after_state_wall", "after_state_cpu")
//   tunepost_bench_scan_probe changed TREE DBFOLDER  the program's first pass over a database whose
//                                                    files all changed on disk since
//   tunepost_bench_scan_probe program TREE DBFOLDER KIND
//                                                    the pass as the program runs it: the library
//                                                    opened, its start-up pass, a pause, then a
//                                                    change in one album's folder that the folder
//                                                    monitor (inotify) reports, and the pass it
//                                                    brings, timed ("wall", "cpu"): KIND unchanged
//                                                    (a picture saved there, nothing the library
//                                                    holds), added (a song copied in) or deleted (a
//                                                    song deleted); the pacer's share is the
//                                                    program's, its sleeps are added up
//                                                    ("pacer_s") but not slept; "known_reads" and
//                                                    "count_reads" tell whether the pass read the
//                                                    known files or counted again. The change is
//                                                    undone as the probe ends.
//   tunepost_bench_scan_probe walk-paused TREE       the lean walk after the same pause
//   tunepost_bench_scan_probe known  TREE DBFOLDER   the heap the known files take per live row,
//                                                    as a rescan reads them and keeps them
//   tunepost_bench_scan_probe resident TREE DBFOLDER what the program keeps of a first scan: the
//                                                    file server's first pass into a new database
//                                                    and the pass after it, on a thread of their
//                                                    own as in the program; then the resident
//                                                    anonymous memory ("resident_kb", and
//                                                    "before_kb" before the passes) and the heap
//                                                    in use ("heap_kb")
// SQLite is set up as the program sets it up (Database::ConfigureProcess), the bare insert's too.
// Every step that writes the database is timed until the database is closed, so that each side
// has moved what it wrote from the write-ahead log into the database file; the program's passes,
// whose database stays open, are timed alone.
// The first scans go through the folder scanner and the full update; the rescans are the file
// server's pass (LocalFileDatabase::Scan), the counts it ends with included, started by the scan
// interval as without change notifications (or by the change, "program"). The tag readers are
// replaced by a stub (which refuses the files named for it, "... The Readers Refuse.mp3", as the
// readers refuse a damaged file) and the pacer never sleeps; the log stands at the program's default level (INFO).
// Without an appender its lines are formatted, not written; "first-logged" writes them as the program does (two lines a
// file read). The preferences are the program's own store, the preference file on disk
// (DBFOLDER/config/Vantor/Tunepost/preferences.json), so what a pass writes there is timed too.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "BenchClock.h"
#include "DescribedSchema.h"
#include "NoFolderMonitor.h"
#include "ProbeSupport.h"
#include "ScannerDatabaseView.h"
#include "StubDigest.h"
#include "base/FileTypeUtils.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/LogFileAppender.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "library/database/FileDatabase.h"
#include "library/database/SongHashListing.h"
#include "library/database/SqlFormat.h"
#include "library/database/SqliteUtils.h"
#include "library/scan/FileScanner.h"
#include "library/scan/FileSystemChangeMonitor.h"
#include "library/scan/LocalFileDatabase.h"
#include "library/scan/ScannerDatabase.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"

namespace {

class Owner : public Processor {
public:
    Owner() : Processor("FileServer", 1) {}
};

using librarytest::HexDigestOf;

// The stand-in tag reader: a music record named after the file, with a hash of its own; a file
// whose name says the readers refuse it is refused as a damaged MP3.
bool StubReader(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    if (ZynNativePath(path).str().find("Readers Refuse") != std::string::npos) {
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    }
    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.name = xfile.displayName;
    music.album = xfile.displayPath.empty() ? std::string() : xfile.displayPath.back();
    music.artist = "Artist";
    music.md5hash = HexDigestOf(ZynNativePath(path).str());
    music.stoptime = 180000;
    return true;
}

// The folder scanner as the benchmark runs it; tells how many files the walk examined.
class BenchScanner : public FileScanner {
public:
    // The pacer's sleeps are added to `pacerSleeps` (milliseconds) rather than slept.
    BenchScanner(ScannerDatabase& database, bool initialScan, int64_t lastScanTime, unsigned& examined,
                 uint64_t& pacerSleeps)
        : FileScanner(database, initialScan, lastScanTime), _examined(examined) {
        FileScanner::Readers readers;
        readers.mp3 = &StubReader;
        SetReaders(readers);
        SetPacer(std::make_unique<Pacer>(10, 50, nullptr, [&pacerSleeps](unsigned ms) { pacerSleeps += ms; }));
    }
    ~BenchScanner() override { _examined = ExaminedCount(); }

private:
    unsigned& _examined;
};

constexpr unsigned kScanInterval = 30;

// The folder monitor on inotify, as the program has it; the probe can wait until it has a change to
// report (which the next pass then gets).
class WatchingMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>& folders) override { _monitor.ResetDirectories(folders); }
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed) override {
        const bool available = _monitor.GetChangedDirectories(changed);
        changed.insert(changed.begin(), _early.begin(), _early.end());
        _early.clear();
        return available;
    }
    // True once the monitor reports a change (within a few seconds).
    bool WaitForChange() {
        for (int i = 0; i < 400 && _early.empty(); ++i) {
            if (!_monitor.GetChangedDirectories(_early)) {
                return false;
            }
            if (_early.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return !_early.empty();
    }

private:
    FileSystemChangeMonitor _monitor;
    std::vector<ZynFilePath> _early;
};

// The library database in its folder as the file server has it, with the tree as its one root (the
// music source of folders): the passes' clock moves on by the scan interval from one to the next.
struct Library {
    // With `watched` the folder monitor on inotify watches the tree, as in the program; otherwise
    // there is none and the scan interval brings every pass.
    Library(const std::string& folder, const std::string& music, bool watched = false) {
        TheConfig->SetUsername(ZynUtf8String("bench@example.invalid"));
        TheConfig->SetMusicFilesSharing(0);
        TheConfig->SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music))});
        std::filesystem::create_directories(folder);
        LocalFileDatabaseParts parts;
        parts.clock = [this] { return now; };
        if (watched) {
            auto watching = std::make_unique<WatchingMonitor>();
            monitor = watching.get();
            parts.monitor = std::move(watching);
        } else {
            parts.monitor = std::make_unique<librarytest::NoMonitor>();
        }
        parts.scannerFactory = [this](ScannerDatabase& database, bool initialScan, int64_t lastScanTime) {
            return std::make_unique<BenchScanner>(database, initialScan, lastScanTime, examined, pacerSleeps);
        };
        db = std::make_unique<LocalFileDatabase>(owner, ZynFilePath(ZynUtf8String(folder)), kScanInterval,
                                                 kScanInterval, kScanInterval, 32, std::move(parts));
        db->Initialize();
        bool undeleted = false;
        RootDirectory root{ROOT_TYPE_MUSIC, ZynFilePath(ZynUtf8String(music))};
        rootId = db->GetRootIdByDirectory(root);
        if (rootId == 0) {
            db->AddRootDirectory(root, undeleted);
            rootId = db->GetRootIdByDirectory(root);
        }
    }
    // One pass of the file server's scan cycle, which the scan interval makes a rescan.
    void Pass() {
        now += kScanInterval + 1;
        examined = 0;
        db->Scan();
    }
    // Whether the last pass walked every file the database holds (asked once the pass is timed).
    bool Walked() {
        DatabaseHandle handle(db->GetDatabase());
        return examined > 0 &&
               examined == static_cast<unsigned>(handle.QueryInteger(
                               "select count(*) from XFILES where RevisionDeleted is null and IsFolder = 0"));
    }
    // The pass a change in a watched folder brings (the scan interval not due).
    void PassOnChange() {
        examined = 0;
        db->Scan();
    }
    int LiveFiles() {
        DatabaseHandle handle(db->GetDatabase());
        return handle.QueryInteger("select count(*) from XFILES where RevisionDeleted is null and IsFolder = 0");
    }
    Owner owner;
    WatchingMonitor* monitor = nullptr;
    int64_t now = 1700000000;
    unsigned examined = 0;
    uint64_t pacerSleeps = 0;
    std::unique_ptr<LocalFileDatabase> db;
    unsigned rootId = 0;
};

// One scan of the tree's root through the full update.
void ScanTree(FileDatabase& db, unsigned rootId, const std::string& music, bool newRoot) {
    bool empty = false;
    db.BeginFullUpdate(true, false, false, empty);
    ScannerDatabaseView view(db);
    FileScanner scanner(view, empty, 0);
    FileScanner::Readers readers;
    readers.mp3 = &StubReader;
    scanner.SetReaders(readers);
    scanner.SetPacer(std::make_unique<Pacer>(10, 50, nullptr, [](unsigned) {}));
    int64_t lockedSkip = 0;
    scanner.Scan(rootId, newRoot, ZynFilePath(ZynUtf8String(music)), ROOT_TYPE_MUSIC, "music", false, lockedSkip);
    {
        FileDatabaseLock::Holder hold(db.Lock());
        db.closePendingRevision(newRoot);
    }
    db.EndFullUpdate();
}

// Hands every entry of the open folder `dir` but "." and ".." to `entry` (its name and what fstatat
// on the folder's descriptor tells of it, links not followed), no string made for it.
template <typename Entry>
void ForEachEntry(DIR* dir, Entry&& entry) {
    while (const dirent* listed = readdir(dir)) {
        const char* name = listed->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry(name, st);
        }
    }
}

// The folder `name` of the open folder `dir`, opened on its descriptor; -1 when it cannot be.
int OpenInner(DIR* dir, const char* name) {
    return openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The lean walk, the least any walk of the tree must do: every folder opened on its parent's
// descriptor, every entry looked at with fstatat on its folder's descriptor, no string made for it.
// The number of regular files.
int LeanWalk(int dirFd) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return 0;
    }
    int files = 0;
    ForEachEntry(dir, [&](const char* name, const struct stat& st) {
        if (S_ISREG(st.st_mode)) {
            ++files;
        } else if (S_ISDIR(st.st_mode)) {
            const int inner = OpenInner(dir, name);
            if (inner >= 0) {
                files += LeanWalk(inner);
            }
        }
    });
    closedir(dir);
    return files;
}

// What the scanner does to a file before it is read, with the scanner's own lock test: open it by
// its name in its folder, take a read lease (given back on close) and read its first bytes.
void OpenLeaseAndReadHead(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    FileScanner::LeaseForReading(fd);
    std::array<unsigned char, FileTypeUtils::kProbeBytes> head{};
    if (pread(fd, head.data(), head.size(), 0) < 0) {
        std::perror(name);
    }
    close(fd);
}

// The library's tables, indexes and trigger as the file format defines them, without what the
// program adds to them (its indexes of its own, the change counters and their triggers): what the
// baseline's rows go into, so that what the program adds is in the program's figure.
const char* const kFileFormat[] = {
    "PRAGMA page_size=4096",
    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer, "
    "MaintenanceDate integer )",
    "insert into SCHEMA (SchemaVersion,CreationDate,MaintenanceDate) values(49, 1700000000, 1700000000)",
    "create table CONFIGS (Id integer primary key autoincrement not null, MusicFileSharingType integer,"
    "PlaylistSharingType integer,PhotoFileSharingType integer,VideoFileSharingType integer,UserId text)",
    benchschema::kRevisions,
    benchschema::kXFiles,
    "create unique index XFILES_ROOTID_FILEHANDLE_INDEX on XFILES(RootId, FileHandle)",
    "create trigger insert_scanned_time after insert on XFILES begin  update XFILES set MusicLastScanned = "
    "datetime('NOW') where rowid = new.rowid; end",
    "create table XFILEDELETIONS (XFileId integer not null, RevisionAdded integer not null, RevisionDeleted integer "
    "not null, MediaType integer not null )",
    "create index XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS(RevisionDeleted)",
    "create unique index XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS(XFileId, RevisionDeleted)",
    "create table ROOTS (Id integer primary key autoincrement not null, Directory text not null, RootType integer not "
    "null, Deleted integer )",
    "create table LISTS (Id integer primary key not null, Name text not null, MediaType integer not null, "
    "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer, ExternalId text not "
    "null, ServerId text )",
    "create table LISTITEMS (Id integer primary key not null, ListId text not null, XFileId integer not null "
    "references XFILES, RevisionAdded integer not null, RevisionDeleted integer, ServerListId text, ServerEntryId "
    "text )",
    "create table FILESTOUPLOAD (XFileId integer primary key not null references XFILES, Revision integer not null, "
    "Status integer not null,SessionUrl text, UploadUrl text )",
    "create table SCANFAILURES (FilePath text not null, ErrorReason int not null)",
    "create table FILESTODOWNLOAD (songId text primary key not null,title text,album text,album_artist text,artist "
    "text,track_number integer not null,Status integer not null default 0, track_size integer not null)",
    "create table FILESALREADYDOWNLOADED (md5hash text primary key not null,description text)",
    "alter table XFILES add column StoreType integer default 0;",
    "alter table XFILES add column MusicLabelCode text;",
    "insert into ROOTS (Directory, RootType, Deleted) values ('music', 1, 0)",
};

// A new file of the file format's schema; false when a statement failed.
bool MakeFileFormat(const std::string& dbFile) {
    std::filesystem::remove(dbFile);
    sqlite3* db = nullptr;
    bool made = sqlite3_open(dbFile.c_str(), &db) == SQLITE_OK;
    for (const char* statement : kFileFormat) {
        char* error = nullptr;
        if (made && sqlite3_exec(db, statement, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", statement, error != nullptr ? error : "");
            made = false;
        }
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return made;
}

// Drops every index of XFILES on the audio hash from the library's file: the program's scan
// without them is the baseline of what keeping them costs the scan.
bool DropHashIndexes(FileDatabase& db) {
    DatabaseHandle handle(db.GetDatabase());
    std::vector<std::string> names;
    if (handle.Query("select name from sqlite_master where type = 'index' and tbl_name = 'XFILES' and sql like "
                     "'%MD5Hash%'")) {
        while (handle.NextRow(DB_HERE)) {
            names.push_back(handle.GetString("name"));
        }
        handle.EndQuery();
    }
    for (const std::string& name : names) {
        if (!handle.Execute(SqlFormat("drop index %s", name.c_str()), DB_HERE)) {
            return false;
        }
    }
    return !names.empty();
}

// Bytes this process has handed to write calls so far ("wchar" of /proc/self/io); -1 when unknown.
double BytesWritten() {
    double bytes = -1;
    if (FILE* io = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io) != nullptr) {
            if (std::strncmp(line, "wchar:", 6) == 0) {
                bytes = std::strtod(line + 6, nullptr);
            }
        }
        std::fclose(io);
    }
    return bytes;
}

// The size of the library's file (and of a write-ahead log still beside it) in bytes.
double DatabaseBytes(const std::string& dbFile) {
    std::error_code error;
    double bytes = 0;
    for (const std::string& file : {dbFile, dbFile + "-wal"}) {
        const auto size = std::filesystem::file_size(file, error);
        if (!error) {
            bytes += static_cast<double>(size);
        }
    }
    return bytes;
}

// The baseline's walk and insert: the lean walk (every folder opened on its parent's descriptor,
// every entry looked at with fstatat there), each regular file also opened, lease-tested and its
// first bytes read when `probe`, and every entry's XFILES row inserted with one prepared statement,
// its texts bound where they lie (the entry's path below the tree in one buffer kept for the walk).
struct WalkInsert {
    sqlite3_stmt* insert = nullptr;
    bool probe = false;
    int count = 0;
    std::string path;  // the entry's path below the tree
};

void WalkAndInsert(int dirFd, WalkInsert& walk) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    // The folder's part of its entries' paths, and their display path ("music|" and that part).
    const size_t folderLength = walk.path.size();
    const std::string displayPath = "music|" + walk.path;
    if (folderLength > 0) {
        walk.path += '/';
    }
    const size_t prefix = walk.path.size();
    sqlite3_stmt* stmt = walk.insert;
    ForEachEntry(dir, [&](const char* name, const struct stat& st) {
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode)) {
            return;
        }
        if (walk.probe && !folder) {
            OpenLeaseAndReadHead(dirfd(dir), name);
        }
        walk.path.resize(prefix);
        walk.path += name;
        char hash[33];
        librarytest::HexDigestInto(walk.path.data(), walk.path.size(), hash);
        sqlite3_bind_text(stmt, 1, walk.path.data(), static_cast<int>(walk.path.size()), SQLITE_STATIC);
        sqlite3_bind_int(stmt, 2, 2 + walk.count / 32);
        sqlite3_bind_text(stmt, 3, name, -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, displayPath.data(), static_cast<int>(displayPath.size()), SQLITE_STATIC);
        sqlite3_bind_int(stmt, 5, folder ? 1 : 0);
        sqlite3_bind_int(stmt, 6, folder ? 0 : static_cast<int>(st.st_size));
        sqlite3_bind_int(stmt, 7, static_cast<int>(st.st_mtime));
        sqlite3_bind_text(stmt, 8, name, -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 9, walk.path.data(), static_cast<int>(folderLength), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 10, hash, 32, SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        ++walk.count;
        if (folder) {
            const int inner = OpenInner(dir, name);
            if (inner >= 0) {
                WalkAndInsert(inner, walk);
            }
        }
    });
    walk.path.resize(folderLength);
    closedir(dir);
}

// The baseline: the same XFILES rows (folders and music files, every column the scan writes) into
// a new file of the file format's schema, one prepared statement, one transaction, in the
// write-ahead log with synchronous=1, inserted by the lean walk; `probeFiles` makes it the probed
// walk (each file opened, a read lease taken and given back, its first bytes read).
void BareWalkAndInsert(const std::string& music, const std::string& dbFile, bool probeFiles) {
    sqlite3* db = nullptr;
    sqlite3_open(dbFile.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=1", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    WalkInsert walk;
    walk.probe = probeFiles;
    sqlite3_prepare_v2(
        db,
        "insert into XFILES(RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified,TranscodingType,MusicChannels,MusicName,MusicAlbum,MusicArtist,"
        "MusicAlbumArtist,MusicComposer,MusicComment,MusicGenre,MusicYear,MusicDuration,MusicTrackCount,"
        "MusicTrackNumber,MusicDiscCount,MusicDiscNumber,MusicCompilation, MusicBitRate,MusicSampleRate,MusicBpm,"
        "MusicAlbumArtStart,MusicAlbumArtSize,MusicAlbumArtType,MusicAlbumArt,MusicStart,MusicLength,MD5Hash,"
        "MusicRating,MusicPlayCount,MusicDateAdded,MusicDatePlayed,MusicUploadStatus,MusicUploadSelected,"
        "MusicIsPodcast,StoreType,MusicLabelCode) values(1,?1,?2,?3,?4,?5,?6,16,0,?7,?7,0,0,?8,?9,'Artist','','','','',"
        "0,180000,0,0,0,0,0,0,0,0,0,0,0,'',0,0,?10,0,0,0,0,0,1,0,0,'')",
        -1, &walk.insert, nullptr);
    WalkAndInsert(open(music.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), walk);
    sqlite3_finalize(walk.insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The heap the known files take per live row: in use while they are kept after an update (which
// fills the database's page cache, bounded whatever the number of files), less in use once
// something committed since has made them go.
double KnownBytesPerFile(Library& library) {
    FileDatabase& db = *library.db;
    int rows = 0;
    {
        DatabaseHandle handle(db.GetDatabase());
        rows = handle.QueryInteger("select count(*) from XFILES where RevisionDeleted is null");
    }
    // The heap in use counts blocks taken from the arena and those mapped on their own.
    auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    bool empty = false;
    FileDatabaseLock::Holder hold(db.Lock());
    db.BeginFullUpdate(true, false, false, empty);
    db.AbortFullUpdate();
    if (db.GetRowReads().knownFiles != 1) {
        return 0;
    }
    malloc_trim(0);
    const size_t kept = inUse();
    {
        // A change to what the known files hold (a file's time, written as it was).
        DatabaseHandle handle(db.GetDatabase());
        handle.Execute("update XFILES set DateModified = DateModified where Id = (select min(Id) from XFILES)",
                       DB_HERE);
    }
    db.AbortFullUpdate();  // no update open: only lets go of what the commit made out of date
    malloc_trim(0);
    const size_t gone = inUse();
    return rows > 0 && kept > gone ? static_cast<double>(kept - gone) / rows : 0;
}

}  // namespace

namespace {

double WallSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// How long the program waits between the pass that starts it and the one a change brings: the file
// server waits at least 5 s between passes, and a change comes whenever; after a pause the pass does
// not run on what the last one left in the processor's caches.
constexpr std::chrono::milliseconds kPause(2000);

// The pass a change in one album's folder brings, as the program runs it; the change is undone after.
int ProgramPass(Library& library, const std::string& tree, const std::string& kind) {
    library.Pass();  // the start-up pass, which arms the folder monitor
    const bool walked = library.Walked();
    const int live = library.LiveFiles();
    std::this_thread::sleep_for(kPause);
    std::filesystem::path album;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp3") {
            album = entry.path().parent_path();
            break;
        }
    }
    const std::filesystem::path song = album / "01 - A Song With A Title Of Ordinary Length.mp3";
    const std::filesystem::path made = kind == "unchanged" ? album / "folder.jpg" : album / "22 - A Song Added Now.mp3";
    std::string kept;
    std::filesystem::file_time_type keptTime;
    if (kind == "unchanged") {
        std::ofstream(made) << std::string(5000, 'p');
    } else if (kind == "added") {
        std::filesystem::copy_file(song, made);
    } else if (kind == "deleted") {
        std::ifstream in(song, std::ios::binary);
        kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        keptTime = std::filesystem::last_write_time(song);
        std::filesystem::remove(song);
    } else {
        return 2;
    }
    const bool reported = library.monitor != nullptr && library.monitor->WaitForChange();
    const FileDatabase::RowReads before = library.db->GetRowReads();
    library.pacerSleeps = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = benchclock::CpuSeconds(RUSAGE_SELF);
    library.PassOnChange();
    const double usedCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
    const double wall = WallSince(start);
    const FileDatabase::RowReads after = library.db->GetRowReads();
    const int expected = live + (kind == "added" ? 1 : kind == "deleted" ? -1 : 0);
    const bool found = library.Walked() && library.LiveFiles() == expected;
    std::printf("wall=%.6f cpu=%.6f pacer_s=%.6f known_reads=%u count_reads=%u\n", wall, usedCpu,
                static_cast<double>(library.pacerSleeps) / 1000.0, after.knownFiles - before.knownFiles,
                after.counts - before.counts);
    if (kind == "deleted") {
        std::ofstream(song, std::ios::binary) << kept;
        std::filesystem::last_write_time(song, keptTime);
    } else {
        std::filesystem::remove(made);
    }
    return walked && reported && found ? 0 : 1;
}

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s "
                     "bare|bare-probe|first|first-logged|first-no-hash-index|walk|walk-paused|rescan|changed|known|"
                     "resident TREE "
                     "[DBFOLDER] | program TREE DBFOLDER unchanged|added|deleted\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string tree = argv[2];
    const std::string dbFolder = argc > 3 ? argv[3] : std::string();
    const bool bare = mode == "bare" || mode == "bare-probe";
    const bool first = mode == "first" || mode == "first-logged" || mode == "first-no-hash-index";
    const bool pass = mode == "rescan" || mode == "changed";
    const bool walk = mode == "walk" || mode == "walk-paused";
    if (!bare && !first && !pass && !walk && mode != "known" && mode != "program" && mode != "resident") {
        return 2;
    }
    if (!walk && dbFolder.empty()) {
        return 2;
    }
    SetLoggerLevel(TRACE_INFO);
    // SQLite as the program sets it up, for the bare insert too: its one long transaction would
    // otherwise write every insert's statement journal into a temporary file, once one outgrew
    // SQLite's default room for it in memory.
    Database::ConfigureProcess();
    ConfigManager config;
    const std::string home = dbFolder.empty() ? tree + "/.." : dbFolder;
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
        std::make_shared<PreferenceFile>(home + "/config/Vantor/Tunepost/preferences.json"),
        std::make_shared<SecretProtector>(home + "/secret.key")));
    TheConfig = &config;

    std::unique_ptr<Library> library;
    if (bare) {
        // The bare insert writes into a file of the file format's schema, made before it is timed.
        std::filesystem::create_directories(dbFolder);
        if (!MakeFileFormat(dbFolder + "/ServerDatabase.db")) {
            return 1;
        }
    } else if (!walk) {
        library = std::make_unique<Library>(dbFolder, tree, mode == "program");
        if (mode == "first-no-hash-index" && !DropHashIndexes(*library->db)) {
            return 1;
        }
        if (mode == "first-logged") {
            InstallLogFileAppender(dbFolder + "/Tunepost.log", dbFolder + "/Tunepost.%i.log");
        }
    }
    int result = 0;
    if (mode == "program") {
        result = ProgramPass(*library, tree, argc > 4 ? argv[4] : "");
    } else if (mode == "walk-paused") {
        std::this_thread::sleep_for(kPause);
        const auto start = std::chrono::steady_clock::now();
        const double cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        if (LeanWalk(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) == 0) {
            result = 1;
        }
        const double usedCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
        std::printf("wall=%.6f cpu=%.6f\n", WallSince(start), usedCpu);
    } else if (mode == "known") {
        std::printf("known_bytes=%.1f\n", KnownBytesPerFile(*library));
    } else if (mode == "resident") {
        const long before = probe::ResidentAnonymousKiB();
        std::thread([&library] {
            library->Pass();
            library->Pass();
        }).join();
        const long resident = probe::ResidentAnonymousKiB();
        const struct mallinfo2 info = mallinfo2();
        result = library->Walked() && before > 0 ? 0 : 1;
        std::printf("resident_kb=%ld before_kb=%ld heap_kb=%.0f\n", resident, before,
                    static_cast<double>(info.uordblks + info.hblkhd) / 1024);
    } else if (mode == "rescan") {
        // The pass that starts the program, then the next one: what a running program spends on
        // every rescan that finds nothing changed. Neither writes anything.
        auto start = std::chrono::steady_clock::now();
        double cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        library->Pass();
        const double startupCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
        const double startupWall = WallSince(start);
        const bool startupWalked = library->Walked();
        start = std::chrono::steady_clock::now();
        cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        library->Pass();
        const double usedCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
        const double wall = WallSince(start);
        const bool walked = library->Walked();
        const FileDatabase::RowReads reads = library->db->GetRowReads();
        // The engine records an upload session for one song between two passes, as it does all the
        // time while it uploads: no row the known files or the counts come from changes.
        unsigned first = 0;
        {
            DatabaseHandle handle(library->db->GetDatabase());
            first = static_cast<unsigned>(
                handle.QueryInteger("select min(Id) from XFILES where IsFolder = 0 and RevisionDeleted is null"));
        }
        if (!library->db->UpdateUploadSession(first, 1, "https://upload.invalid/session",
                                              "https://upload.invalid/put")) {
            result = 1;
        }
        start = std::chrono::steady_clock::now();
        cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        library->Pass();
        const double afterWriteCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
        const double afterWriteWall = WallSince(start);
        const bool walkedAfterWrite = library->Walked();
        const FileDatabase::RowReads readsAfterWrite = library->db->GetRowReads();
        // Then the service's answer for that song: its upload state and server id, which the upload
        // counts follow as it is written, and those counts read as the engine reads them after each
        // upload. Neither the known files nor the other counts read the upload state.
        std::string hash;
        int revision = 0;
        {
            DatabaseHandle handle(library->db->GetDatabase());
            if (handle.Query(
                    SqlFormat("select MD5Hash, RevisionAdded from XFILES where Id = %d", static_cast<int>(first))) &&
                handle.NextRow(DB_HERE)) {
                hash = handle.GetString("MD5Hash");
                revision = handle.GetInteger("RevisionAdded");
            }
            handle.EndQuery();
        }
        // The song's revision was read to be sent before the service answered.
        if (hash.empty() || !SongHashListing::ListRevision(*library->db, static_cast<unsigned>(revision)) ||
            !library->db->UpdateServerId(hash.c_str(), "server-song", XFILE_UPLOAD_UPLOADED)) {
            result = 1;
        }
        library->db->GetUploadedFilesCount();
        const FileDatabase::RowReads readsBeforeState = library->db->GetRowReads();
        start = std::chrono::steady_clock::now();
        cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        library->Pass();
        const double afterStateCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
        const double afterStateWall = WallSince(start);
        const bool walkedAfterState = library->Walked();
        const FileDatabase::RowReads readsAfterState = library->db->GetRowReads();
        library.reset();
        // The second pass took what the first had read and counted: had it not, it was no rescan of
        // an unchanged library. So did the third, after the write to the upload queue, and the
        // fourth, after the song's upload state (which the upload counts had followed).
        if (!startupWalked || !walked || reads.knownFiles != 1 || !walkedAfterWrite ||
            readsAfterWrite.knownFiles != 1 || readsAfterWrite.counts != reads.counts || !walkedAfterState ||
            readsAfterState.knownFiles != 1 || readsAfterState.counts != readsBeforeState.counts) {
            result = 1;
        }
        std::printf(
            "wall=%.6f cpu=%.6f startup_wall=%.6f startup_cpu=%.6f after_write_wall=%.6f "
            "after_write_cpu=%.6f after_state_wall=%.6f after_state_cpu=%.6f\n",
            wall, usedCpu, startupWall, startupCpu, afterWriteWall, afterWriteCpu, afterStateWall, afterStateCpu);
    } else {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = benchclock::CpuSeconds(RUSAGE_SELF);
        if (bare) {
            BareWalkAndInsert(tree, dbFolder + "/ServerDatabase.db", mode == "bare-probe");
        } else if (first) {
            const double written = BytesWritten();
            ScanTree(*library->db, library->rootId, tree, true);
            library.reset();
            const double usedCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
            const double wall = WallSince(start);
            std::printf("wall=%.6f cpu=%.6f written_bytes=%.0f db_bytes=%.0f\n", wall, usedCpu,
                        BytesWritten() - written, DatabaseBytes(dbFolder + "/ServerDatabase.db"));
            TheConfig = nullptr;
            return result;
        } else if (pass) {
            library->Pass();
            result = library->Walked() ? 0 : 1;
            library.reset();
        } else {
            const int files = LeanWalk(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (files == 0) {
                result = 1;
            }
        }
        const double usedCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
        std::printf("wall=%.6f cpu=%.6f\n", WallSince(start), usedCpu);
    }
    TheConfig = nullptr;
    return result;
}
