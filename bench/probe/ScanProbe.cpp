// A process started for one measurement of the scan benchmark (bench/ScanInsertBench.cpp), so
// that every run starts as a user's program does: nothing cached in the process, only in the
// system. It prints one line, "wall=<s> cpu=<s>" (or "known_bytes=<bytes per known file>"), and
// exits 0 when the step worked.
//   tunepost_bench_scan_probe bare   TREE DBFOLDER   walk (readdir and stat) and one batched insert
//   tunepost_bench_scan_probe bare-probe TREE DBFOLDER
//                                                    the same, each file also opened, lock-tested
//                                                    and its first bytes read as the scanner does
//   tunepost_bench_scan_probe first  TREE DBFOLDER   first scan into a new database
//   tunepost_bench_scan_probe first-logged TREE DBFOLDER
//                                                    the same, writing the program's own log file
//                                                    (its appender and layout) in DBFOLDER
//   tunepost_bench_scan_probe walk   TREE            walk (readdir and stat) only
//   tunepost_bench_scan_probe rescan TREE DBFOLDER   rescan of the database a first scan made
//   tunepost_bench_scan_probe known  TREE DBFOLDER   the heap a rescan holds per known file
// Every step that writes the database is timed until the database is closed, so that each side
// has moved what it wrote from the write-ahead log into the database file.
// The scans go through the folder scanner and the full update with the tag readers replaced by a
// stub and the pacer never sleeping; the log stands at the program's default level (INFO). Without
// an appender ("first", "rescan") its lines are formatted, not written; "first-logged" writes them
// as the program does (two lines a file read).
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "BenchClock.h"
#include "ScannerDatabaseView.h"
#include "base/FileTypeUtils.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/LogFileAppender.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "library/database/FileDatabase.h"
#include "library/scan/FileScanner.h"
#include "library/scan/ScannerDatabase.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

class Owner : public Processor {
public:
    Owner() : Processor("FileServer", 1) {}
};

// The stand-in tag reader: a music record named after the file, with a hash of its own.
bool StubReader(XFile& xfile, const ZynFilePath& path, XFileErrorReason&) {
    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.name = xfile.displayName;
    music.album = xfile.displayPath.empty() ? std::string() : xfile.displayPath.back();
    music.artist = "Artist";
    music.md5hash = "md5-" + ZynNativePath(path).str();
    music.stoptime = 180000;
    return true;
}

// The library database in its folder, with the tree as its one root.
struct Library {
    Library(const std::string& folder, const std::string& music) : db(owner, ZynFilePath(ZynUtf8String(folder)), 32) {
        std::filesystem::create_directories(folder);
        db.Initialize();
        bool undeleted = false;
        RootDirectory root{ROOT_TYPE_MUSIC, ZynFilePath(ZynUtf8String(music))};
        db.AddRootDirectory(root, undeleted);
        rootId = db.GetRootIdByDirectory(root);
    }
    Owner owner;
    FileDatabase db;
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

// Walks the tree with readdir and stat, handing every entry to `visit`: its relative path, its
// stat, and its folder's descriptor and its name there.
using Visit = std::function<void(const std::string&, const struct stat&, int, const char*)>;
void Walk(const std::string& root, const std::string& relative, const Visit& visit) {
    const std::string dirPath = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (stat((root + "/" + rel).c_str(), &st) != 0) {
            continue;
        }
        visit(rel, st, dirfd(dir), name.c_str());
        if (S_ISDIR(st.st_mode)) {
            Walk(root, rel, visit);
        }
    }
    closedir(dir);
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

// The baseline: the same XFILES rows (folders and music files, every column the scan writes) into
// a database of the same schema, one prepared statement, one transaction.
void BareWalkAndInsert(const std::string& music, const std::string& dbFile, bool probeFiles) {
    sqlite3* db = nullptr;
    sqlite3_open(dbFile.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=1", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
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
        -1, &stmt, nullptr);
    int count = 0;
    Walk(music, "", [&](const std::string& rel, const struct stat& st, int dirFd, const char* entry) {
        const size_t slash = rel.rfind('/');
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        const std::string hash = "md5-" + rel;
        if (probeFiles && S_ISREG(st.st_mode)) {
            OpenLeaseAndReadHead(dirFd, entry);
        }
        sqlite3_bind_text(stmt, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, 2 + count / 32);
        sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, ("music|" + parent).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 5, S_ISDIR(st.st_mode) ? 1 : 0);
        sqlite3_bind_int(stmt, 6, S_ISDIR(st.st_mode) ? 0 : static_cast<int>(st.st_size));
        sqlite3_bind_int(stmt, 7, static_cast<int>(st.st_mtime));
        sqlite3_bind_text(stmt, 8, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 9, parent.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 10, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        ++count;
    });
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The heap the full update holds for its look-ups of unchanged files, per live row: the heap in
// use once the update has begun, less the heap in use before. An update begun and given up first
// fills the database's page cache (bounded, whatever the number of files), which is not counted.
double KnownBytesPerFile(Library& library) {
    int rows = 0;
    {
        DatabaseHandle handle(library.db.GetDatabase());
        rows = handle.QueryInteger("select count(*) from XFILES where RevisionDeleted is null");
    }
    // The heap in use counts blocks taken from the arena and those mapped on their own.
    auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    bool empty = false;
    library.db.BeginFullUpdate(true, false, false, empty);
    library.db.AbortFullUpdate();
    malloc_trim(0);
    const size_t before = inUse();
    library.db.BeginFullUpdate(true, false, false, empty);
    const size_t after = inUse();
    library.db.AbortFullUpdate();
    return rows > 0 ? static_cast<double>(after - before) / rows : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s bare|bare-probe|first|first-logged|walk|rescan|known TREE [DBFOLDER]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string tree = argv[2];
    const std::string dbFolder = argc > 3 ? argv[3] : std::string();
    const bool bare = mode == "bare" || mode == "bare-probe";
    const bool scan = mode == "first" || mode == "first-logged" || mode == "rescan";
    if (!bare && !scan && mode != "walk" && mode != "known") {
        return 2;
    }
    if (mode != "walk" && dbFolder.empty()) {
        return 2;
    }
    SetLoggerLevel(TRACE_INFO);
    ConfigManager config;
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
        std::make_shared<MemoryPreferenceStore>(),
        std::make_shared<SecretProtector>((dbFolder.empty() ? tree : dbFolder) + "/../secret.key")));
    TheConfig = &config;

    std::unique_ptr<Library> library;
    if (mode != "walk") {
        // The bare insert writes into a file made with the library's schema.
        library = std::make_unique<Library>(dbFolder, tree);
        if (bare) {
            library.reset();
        }
        if (mode == "first-logged") {
            InstallLogFileAppender(dbFolder + "/Tunepost.log", dbFolder + "/Tunepost.%i.log");
        }
    }
    if (mode == "known") {
        std::printf("known_bytes=%.1f\n", KnownBytesPerFile(*library));
        TheConfig = nullptr;
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu = benchclock::CpuSeconds(RUSAGE_SELF);
    if (bare) {
        BareWalkAndInsert(tree, dbFolder + "/ServerDatabase.db", mode == "bare-probe");
    } else if (scan) {
        ScanTree(library->db, library->rootId, tree, mode != "rescan");
        library.reset();
    } else {
        int files = 0;
        Walk(tree, "", [&](const std::string&, const struct stat& st, int, const char*) {
            files += S_ISREG(st.st_mode) ? 1 : 0;
        });
    }
    const double usedCpu = benchclock::CpuSeconds(RUSAGE_SELF) - cpu;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("wall=%.6f cpu=%.6f\n", wall, usedCpu);
    TheConfig = nullptr;
    return 0;
}
