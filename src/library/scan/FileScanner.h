// The folder scanner: turns what is on disk into library records. The scan cycle hands it one root
// folder at a time, the player-library import the track list an importer produced. For every
// candidate file it asks the database whether the file is new or changed, reads its tags through
// the reader of its type, and inserts the record or records a scan failure. It paces itself, and
// stops as soon as the owner must shut down.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/FileTimes.h"
#include "base/FileTypeUtils.h"
#include "base/ZynString.h"
#include "config/SchemaEnumerations.h"
#include "config/XFile.h"
#include "library/Pacer.h"
#include "library/database/LibraryEnumerations.h"
#include "library/importers/MusicImporter.h"
#include "library/scan/FileProbe.h"
#include "library/scan/ScannerDatabase.h"

class FileScanner : public LibraryScanner {
public:
    // The attribute bits the scanner's rules are written in (their values are the ones the log
    // lines show).
    enum Attribute : uint32_t {
        ATTRIBUTE_READONLY = 0x1,
        ATTRIBUTE_HIDDEN = 0x2,
        ATTRIBUTE_SYSTEM = 0x4,
        ATTRIBUTE_DIRECTORY = 0x10,
        ATTRIBUTE_ARCHIVE = 0x20,
        ATTRIBUTE_TEMPORARY = 0x100,
        ATTRIBUTE_OFFLINE = 0x1000,
    };
    // The attribute bits of a directory entry, from its name and mode. On Linux: hidden for a name
    // that starts with ".", read-only without any write bit, directory for a folder, archive for a
    // file; temporary, system and offline are never set.
    using AttributeMapper = std::function<uint32_t(const std::string& name, mode_t mode)>;
    static uint32_t DefaultAttributes(const std::string& name, mode_t mode);

    // Wall-clock seconds since 1970 (the locked-file skip time).
    using WallClock = std::function<int64_t()>;

    // Whether another process holds the file open for writing, asked of a descriptor the scanner
    // has just opened on it for reading (the lock test).
    using LockTest = std::function<bool(int fd)>;

    // The file system as the walk sees folders: opening one (by its name in its parent folder's open
    // descriptor, as opendir does by its OS name when `parentFd` is -1; no link followed; null with
    // errno set), reading
    // its next entry (readdir; null with errno 0 at the end, errno set on an error), the one look at
    // an entry of an open folder (its type, mode, size, times and device, links not followed; 0 or
    // an errno value) and the device a folder lies on (stat's st_dev, by OS name; 0 or an errno
    // value), asked only for a root or a track list's folder: a folder met in a walk is known from
    // its parent's listing. Tests hand in their own.
    struct FolderCalls {
        std::function<DIR*(int parentFd, const char* name, const char* osName)> open;
        std::function<const dirent*(DIR* dir)> next;
        std::function<int(DIR* dir, const char* name, ZynFileTimes& times)> look;
        std::function<int(const char* osName, uint64_t& device)> device;
    };
    static FolderCalls DefaultFolderCalls();

    // The reader of one file type (MediaFileParser's contract); null: no reader for the type.
    using Reader = bool (*)(XFile&, const ZynFilePath&, XFileErrorReason&);
    struct Readers {
        Reader mp3 = nullptr;
        Reader m4x = nullptr;
        Reader flac = nullptr;
        Reader ogg = nullptr;
        Reader wma = nullptr;
    };
    static Readers DefaultReaders();

    // Sets the run-time scan-added count to 0 and reads the preferences the walk needs (the manual
    // sync flag), once for the scanner's pass. The pacer starts at 10 percent.
    FileScanner(ScannerDatabase& database, bool initialScan, int64_t lastScanTime);
    ~FileScanner() override;

    // Makes a FileScanner for each scan or import of the scan cycle.
    static LibraryScannerFactory Factory();
    FileScanner(const FileScanner&) = delete;
    FileScanner& operator=(const FileScanner&) = delete;

    // Scans one root. False: a database insertion failed, the root type is invalid, or the owner
    // must shut down before the walk.
    // rootType holds a RootType.
    bool Scan(unsigned rootId, bool newRoot, const ZynFilePath& rootPath, int rootType, const std::string& rootName,
              bool rescan, int64_t& lockedFileSkipTime) override;
    // Scans every track file of a player library, highest priority first. False: a database
    // insertion failed or the owner must shut down.
    bool Scan(const std::map<int, TrackInfo>& tracks, bool rescan, int64_t& lockedFileSkipTime);
    // The import's track-list scan: rescan when this is the database's initial scan.
    bool Scan(const TrackInfoMap& tracks, int64_t& lockedFileSkipTime) override {
        return Scan(tracks, _initialScan, lockedFileSkipTime);
    }

    // The folder opens as a directory.
    bool CanReadRoot(const ZynFilePath& folder, int& error) override;
    void PublishFailures() override;

    bool scanDirectory(unsigned rootId, bool newRoot, const ZynFilePath& rootPath, FileTypeUtils::MediaClass mediaClass,
                       const ZynFilePath& relativeDir, const std::vector<std::string>& displayPath, bool rescan,
                       int64_t& lockedFileSkipTime);
    bool addFileTypeInformation(XFile& xfile, const ZynFilePath& path, const TrackInfo& track,
                                XFileErrorReason& reason);

    unsigned ExaminedCount() const { return _examinedCount; }
    unsigned FailedCount() const { return _failedCount; }
    int64_t LastScanTime() const { return _lastScanTime; }

    // Seams for tests.
    void SetPacer(std::unique_ptr<Pacer> pacer);
    void SetWallClock(WallClock clock) { _clock = std::move(clock); }
    void SetAttributeMapper(AttributeMapper mapper) { _attributes = std::move(mapper); }
    void SetReaders(const Readers& readers) { _readers = readers; }
    void SetLockTest(LockTest test) { _lockTest = std::move(test); }
    void SetFolderCalls(FolderCalls calls) { _folderCalls = std::move(calls); }

    // Whether another process holds the file open for writing (the lock test). A file that cannot
    // be opened for reading counts as locked.
    static bool IsLockedForWriting(const ZynFilePath& path);
    // The same test of a descriptor open for reading.
    static bool IsLockedForWriting(int fd);
    // The test as the scan makes it (the default LockTest, negated): true when the file may be
    // read, no other descriptor holding it open for writing. The read lease then taken (where the
    // file system has leases) is held until the descriptor closes, which the caller does as soon
    // as it has read what it needs.
    static bool LeaseForReading(int fd);

private:
    // Which lock test a file gets before it is read: none (a read-only file of a folder walk), or
    // the folder walk's or the track list's, which differ in their log line.
    enum class LockTestFor { Nothing, FolderWalk, TrackList };
    // A file the scanner takes in, as a folder walk or a track list hands it on: where it lies, what
    // the walk saw of it and how it is opened. The values referred to outlive the call.
    struct ScannedFile {
        unsigned rootId;
        bool newRoot;
        const ZynFilePath& fullPath;
        const ZynFilePath& relativePath;              // below the root; a track list's file: the full path
        const std::vector<std::string>& displayPath;  // the folders below the root, for the record
        const std::string& name;                      // the OS name
        int64_t created;
        int64_t modified;
        uint32_t size;
        PreciseTimes precise;    // where the walk read them (a track list's file: not known)
        const TrackInfo& track;  // a track list's data; a folder walk's file: only the selection
        LockTestFor lockTest;
        const std::string& shownName;  // the name the track list's lock-test line shows
        int dirFd;                     // the open folder of a folder walk, where the file is opened by
                                       // `name`; -1 opens the full path
        // The full path's OS name as the walk made it from its folder's (what the log lines show of
        // the path); null: made from `fullPath` when a line needs it.
        const std::string* osName = nullptr;
        // In the library unchanged by size and time, but written since the last pass: read and
        // compared with its row (FileVerdict::Compare).
        bool written = false;
    };
    // A track list's file: counted when the database knows it unchanged; otherwise read and
    // inserted, the lock test made at the one open that also reads the file's first bytes for the
    // type probe (opened by its full path: `dirFd` is -1).
    bool processFile(const ScannedFile& file, int64_t& lockedFileSkipTime);
    // Where a folder lies as its parent's walk met it: its parent's open descriptor and its name
    // there (-1: opened by its full path), and the device it lies on (-1: not known).
    struct FolderAt {
        int parentFd = -1;
        const std::string* name = nullptr;
        int64_t device = -1;
    };
    // The walk of one folder, with the folder's path below the root also in its stored form (the
    // OS name), in which its files are asked about.
    bool scanDirectory(unsigned rootId, bool newRoot, const ZynFilePath& rootPath, FileTypeUtils::MediaClass mediaClass,
                       const ZynFilePath& relativeDir, const std::string& relativeDirName, const FolderAt& at,
                       const std::vector<std::string>& displayPath, bool rescan, int64_t& lockedFileSkipTime);
    // A folder entry the walk keeps: a folder, or a file that may be music. Its OS name (valid UTF-8)
    // lies in `_names`, so keeping an entry allocates nothing of its own.
    struct Entry {
        size_t nameAt;
        size_t nameLength;
        ZynFileTimes times;
        uint32_t attributes;
    };
    std::string_view NameOf(const Entry& entry) const { return {_names.data() + entry.nameAt, entry.nameLength}; }
    // Reads the rest of the open folder `dir` into its folders and its candidate files, logging and
    // recording what it passes over. False: the owner must shut down, or the folder could not be
    // read to its end (`readError` then holds the error number).
    bool listDirectory(DIR* dir, const ZynFilePath& directory, const ZynFilePath& relativeDir,
                       FileTypeUtils::MediaClass mediaClass, const ZynFilePath& rootPath, bool rescan,
                       std::vector<Entry>& files, std::vector<Entry>& folders, int& readError);
    // Reads a file the database asked to be read and inserts it (processFile once asked); a written
    // one is compared with its row first, and replaces it only when it differs.
    bool readFile(const ScannedFile& file, int64_t& lockedFileSkipTime);
    // Whether the folder (a full path) is where it was: false when it was a mount point at the last
    // good scan and now lies on its parent folder's device (its disk is not mounted). Records a
    // mount point met. `device` and `parentDevice` are the folder's and its parent's devices when
    // known (-1: looked up by name).
    bool MountedAsBefore(const ZynFilePath& folder, const std::string& osName, int64_t device, int64_t parentDevice);
    // A track-list file that is not there: true (and reported once per folder) when its folder is
    // missing or lies on a disk that is not mounted now, so its rows are kept.
    bool KeepMissingTrack(const ZynFilePath& path);
    // Remembers the nearest mount point above a track list's folder, once per folder and scan.
    void NoteTrackFolder(const ZynFilePath& folder);
    // One more file examined (unchanged, or read and inserted), published as the scan-added count.
    void CountExamined();
    // addFileTypeInformation with the probe's bytes already read (null: the probe opens the file)
    // and the path's text for the log lines (null: made from `path`).
    bool addFileTypeInformation(XFile& xfile, const ZynFilePath& path, const TrackInfo& track, XFileErrorReason& reason,
                                const FileProbe* probe, const std::string* shownPath);
    void Pace(bool rescan);
    void PublishCounts();
    int64_t Now() const;

    ScannerDatabase& _database;
    bool _initialScan;
    bool _manualSync;  // the preference as the scanner's pass began
    std::unique_ptr<Pacer> _pacer;
    int64_t _lastScanTime;
    unsigned _examinedCount = 0;
    bool _debugLines = false;  // whether DEBUG lines are written, as the walk began
    // A folder's files as asked of the database at once, and its answers.
    std::vector<ListedFile> _listed;
    std::vector<FileVerdict> _listedVerdicts;
    unsigned _failedCount = 0;
    WallClock _clock;
    AttributeMapper _attributes;
    Readers _readers;
    LockTest _lockTest;
    FolderCalls _folderCalls;
    // The names of the entries kept by the folders being walked, the outer folders' first: a folder
    // adds its own when it is listed and takes them away when its walk ends.
    std::string _names;
    // Folders of a track list already found missing or away in this scan.
    std::map<std::string, bool> _trackFolders;
};

// The order of the track-list scan: higher scores first, equal scores by album text (bytes).
class TrackPriorityComparator {
public:
    // `now` in seconds since 1970; the thresholds are 80, 50 and 30 percent of the highest play
    // count, truncated.
    TrackPriorityComparator(int maxPlayCount, int64_t now);

    int Score(const TrackInfo& track) const;
    bool operator()(const TrackInfo* a, const TrackInfo* b) const;

private:
    int64_t _weekAgo;
    int64_t _monthAgo;
    int _playCountThreshold80;
    int _playCountThreshold50;
    int _playCountThreshold30;
};
