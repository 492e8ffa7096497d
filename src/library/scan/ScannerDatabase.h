// The folder scanner's view of the library database, and the scanner interface the scan cycle uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ZynNativePath.h"
#include "base/ZynString.h"
#include "config/SchemaEnumerations.h"
#include "config/XFile.h"
#include "library/database/LibraryEnumerations.h"
#include "library/importers/MusicImporter.h"

// What the folder scanner asks of the database during a full update.
class ScannerDatabase {
public:
    virtual ~ScannerDatabase() = default;
    virtual bool IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                              int64_t modificationTime, uint32_t size, bool isFolder) = 0;
    // The same question with the path below the root in its stored form (its OS name), as a folder
    // walk has it at hand; by default the name is made a path and asked as above.
    virtual bool IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& storedPath,
                                                    int64_t modificationTime, uint32_t size, bool isFolder) {
        ZynFilePath path;
        return ZynNativePath::ToFilePath(storedPath, path) &&
               IsFileToBeScannedAndInserted(rootId, newRoot, path, modificationTime, size, isFolder);
    }
    // The same question for a file, telling also one that the readers refused before and that is
    // unchanged since (`precise` its times as the walk read them): it is not read again, its scan
    // failure is recorded again, and `reason` says why it was refused (FileVerdict::Refused, or
    // LeftOut for a copy the program downloaded, refused through RefuseFile as well). By
    // default a file is only asked as above.
    virtual FileVerdict AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& storedPath,
                                           int64_t modificationTime, uint32_t size, XFileErrorReason& reason,
                                           const PreciseTimes& precise) {
        (void)reason;
        (void)precise;
        return IsStoredFileToBeScannedAndInserted(rootId, newRoot, storedPath, modificationTime, size, false)
                   ? FileVerdict::Read
                   : FileVerdict::Unchanged;
    }
    // What can be told at once of the files a folder lists (`storedFolder` its path below the root
    // in stored form, "" for the root): for each, in `verdicts`, Unchanged or Refused as
    // AskAboutStoredFile would answer (the scan failure of a refused one recorded again), or Read
    // where AskAboutStoredFile must be asked. By default every file is asked so.
    virtual void AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                                     const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts) {
        (void)rootId;
        (void)newRoot;
        (void)storedFolder;
        verdicts.assign(files.size(), FileVerdict::Read);
    }
    virtual unsigned InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                                bool selected) = 0;
    virtual bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason) = 0;
    // A file the readers refused (`path` below the root): its scan failure is recorded, and the
    // database may remember it so as not to have it read again while it stays unchanged.
    virtual bool RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                            std::unique_ptr<XFile> record, XFileErrorReason reason, const PreciseTimes& precise) {
        (void)rootId;
        (void)path;
        (void)precise;
        return InsertScanFailure(fullPath, std::move(record), reason);
    }
    // A file asked about as FileVerdict::Compare (`path` below the root), read again: `record` is
    // what the readers made of it, null when they refused it. Same: its row holds that, and nothing
    // is written; Dropped: its row went as a changed file's does, and the caller inserts the record
    // (or refuses the file); Failed: the row stays as it is.
    virtual WrittenFileCheck CompareWrittenFile(unsigned rootId, const ZynFilePath& path, const XFile* record) {
        (void)rootId;
        (void)path;
        (void)record;
        return WrittenFileCheck::Same;
    }
    // A file asked about as FileVerdict::Compare that could not be read now (held open for writing
    // by another program, not opened, replaced while it was read): its row stays as it is, and it
    // is compared at the root's next pass.
    virtual void WrittenFileNotRead(unsigned rootId, const ZynFilePath& path) {
        (void)rootId;
        (void)path;
    }
    // The file (path below the root, and full path) is a copy the program downloaded, left out.
    virtual bool IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                                  const char* md5hash) = 0;
    // The open revision holds changes not yet closed.
    virtual bool OpenRevisionHasChanges() = 0;
    // The walk must stop at its next file: the owner (the file server) must shut down, or the pass
    // has failed (the database cannot be used now).
    virtual bool MustStop() = 0;
    // The scanner is about to sleep: nothing written may stay uncommitted meanwhile.
    virtual void BeforeSleep() {}
    // A folder that cannot be read this time: it cannot be listed (`error` is the system's error
    // number), or it was a mount point and its disk is not mounted now (ENODEV). Every file under
    // it is kept as it is. `storedFolder` is the folder below the root in stored form (empty for the
    // root; the full path for a track list's root 0).
    virtual void FolderUnavailable(unsigned rootId, const ZynFilePath& folder, const std::string& storedFolder,
                                   int error) {
        (void)rootId;
        (void)folder;
        (void)storedFolder;
        (void)error;
    }
    // Whether the folder (a full path) was a mount point at the last good scan.
    virtual bool WasMountPoint(const ZynFilePath& folder) {
        (void)folder;
        return false;
    }
    // The folder is a mount point now (its device differs from its parent folder's).
    virtual void IsMountPointNow(const ZynFilePath& folder) { (void)folder; }
};

// The folder scanner: a root's walk, or the tracks of a player library.
class LibraryScanner {
public:
    virtual ~LibraryScanner() = default;
    // Scans one root; sets lockedFileSkipTime when it skipped a file it could not open exclusively.
    virtual bool Scan(unsigned rootId, bool newRoot, const ZynFilePath& folder, int rootType,
                      const std::string& relativeName, bool rescan, int64_t& lockedFileSkipTime) = 0;
    // Scans the tracks of a player library in priority order.
    virtual bool Scan(const TrackInfoMap& tracks, int64_t& lockedFileSkipTime) = 0;
    // The walk of every root ended: the files it could not take are the pass's count of them, which
    // the window shows from now on (it shows the last pass's until then).
    virtual void PublishFailures() {}
    // Whether a root folder can be read now; false with the system's error number (ENODEV: it was a
    // mount point at the last good scan and its disk is not mounted now). A root that cannot be read
    // (an unmounted disk, a share that is away) is left out of the pass.
    virtual bool CanReadRoot(const ZynFilePath& folder, int& error) {
        (void)folder;
        error = 0;
        return true;
    }
};

// Makes the scanner of one scan or import: (the database view, initial scan, last scan time).
using LibraryScannerFactory =
    std::function<std::unique_ptr<LibraryScanner>(ScannerDatabase& database, bool initialScan, int64_t lastScanTime)>;
