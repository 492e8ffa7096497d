// The library database of this computer: the music source read from the preferences, the intervals
// of the scan cycle, the player-library importer, the folder change monitor and the rules that decide
// when an existing database file no longer fits the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/EngineTiming.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/database/FileDatabase.h"
#include "library/importers/MusicImporter.h"
#include "library/scan/FileSystemChangeMonitor.h"
#include "library/scan/ScannerDatabase.h"

// The change monitor of the scanned folders, as the scan cycle uses it.
class FolderChangeMonitor {
public:
    virtual ~FolderChangeMonitor() = default;
    virtual void ResetDirectories(const std::vector<ZynFilePath>& folders) = 0;
    // False when monitoring is unavailable; otherwise the folders changed since the last call.
    virtual bool GetChangedDirectories(std::vector<ZynFilePath>& changed) = 0;
    // The same with the files written below each changed folder (`written[i]` for `changed[i]`);
    // a monitor that cannot tell names none.
    virtual bool GetChanges(std::vector<ZynFilePath>& changed, std::vector<WrittenFiles>& written) {
        const bool available = GetChangedDirectories(changed);
        written.assign(changed.size(), WrittenFiles());
        return available;
    }
};

// The parts a LocalFileDatabase is built with; tests hand in fakes.
struct LocalFileDatabaseParts {
    WallClock clock;                               // wall-clock seconds; the system's when empty
    std::unique_ptr<FolderChangeMonitor> monitor;  // none: the folder change monitor on inotify
    LibraryScannerFactory scannerFactory;          // none: the default (the folder scanner)
    // Makes the importer of a player-library source (2 or 3); may return none. Empty: the Apple
    // library's importer for source 2, the desktop media player's (Rhythmbox) for 3.
    std::function<std::unique_ptr<MusicImporter>(int source)> importerFactory;
    // Called between the track lookups of a playlist import (the pacing hook); empty: a Pacer at 25
    // percent.
    std::function<void()> importPacer;
    // A database file that cannot be opened at start is tried again after openRetryFirstSeconds,
    // the wait doubling up to openRetryMaxSeconds (the library's one write retry, kind Open).
    // `openTiming` makes those waits on the file server's thread (ending early when it must shut
    // down) and reads the clock the open's lines count on; null: the file server's own
    // interruptible wait and `clock`. The check of an existing file waits startBusyTimeoutMs for
    // another connection's lock first. A folder scan that fails for the database's sake is tried
    // again after the same waits, counted on `clock` from one pass to the next.
    int64_t openRetryFirstSeconds = 5;
    int64_t openRetryMaxSeconds = 300;
    std::shared_ptr<EngineTiming> openTiming;
    int startBusyTimeoutMs = 5000;
    // How long the connections used while the program runs wait for another connection's lock.
    int busyTimeoutMs = 5000;
    // The places of a handover of the whole upload queue (FileDatabase::GetMusicToUpload).
    size_t uploadHandoverPlaces = 1024;
};

// A root set: ordered by type, then by path (ZynUtf16String::Compare).
using RootSet = std::set<RootDirectory>;

class LocalFileDatabase : public FileDatabase, public ScannerDatabase {
public:
    LocalFileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned scanInterval,
                      unsigned rootCheckInterval, unsigned importInterval, unsigned maxChangePerDelta,
                      LocalFileDatabaseParts parts = LocalFileDatabaseParts());
    ~LocalFileDatabase() override;

    // Opens the database and runs the start-up repairs; true once the database is open, even when a
    // repair could not be written (see RunStartupRepairs).
    bool Initialize() override;
    // The start-up repairs of the queues: rows of the upload queue and of the download queue that
    // the last run had handed out are queued again. Initialize runs them; one that could not be
    // written (another program holds the database, a full disk) waits, and the file server tries
    // it again with the open's back-off before anything is scanned or transferred. True when none
    // waits.
    bool RunStartupRepairs();
    bool StartupRepairsPending() const { return _uploadRepairPending || _downloadRepairPending; }
    // Why the last attempt left a repair waiting, in words.
    const std::string& StartupRepairFailure() const { return _repairFailure; }
    // One pass of the scan cycle.
    void Scan();
    // Ends the folder change monitor and the player library's importer with its monitor, joining
    // their threads. The scan thread calls it as it ends, so that no watching thread outlives it;
    // no pass may follow.
    void StopWatching();

    unsigned ScanInterval() const { return _scanInterval; }
    unsigned RootCheckInterval() const { return _rootCheckInterval; }
    unsigned ImportInterval() const { return _importInterval; }
    // The wait before the next player-library import after failed ones (0 after a success).
    int64_t ImportRetryDelay() const { return _importRetryDelay; }
    // The wait before a folder scan that failed for the database's sake is tried again (0 while
    // none is waiting).
    int64_t ScanRetryDelay() const { return _scanRetryDelay; }
    int MusicSharingType() const { return _musicSharingType; }
    bool HasImporter() const { return _musicImporter != nullptr; }

    // The scanner factory that databases built without one use (the folder scanner installs itself).
    static void SetDefaultScannerFactory(LibraryScannerFactory factory);

    // The scanner's view.
    bool IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path, int64_t modificationTime,
                                      uint32_t size, bool isFolder) override;
    bool IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& storedPath,
                                            int64_t modificationTime, uint32_t size, bool isFolder) override;
    FileVerdict AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& storedPath,
                                   int64_t modificationTime, uint32_t size, XFileErrorReason& reason,
                                   const PreciseTimes& precise) override;
    void AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                             const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts) override;
    unsigned InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                        bool selected) override;
    bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason) override;
    bool RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                    std::unique_ptr<XFile> record, XFileErrorReason reason, const PreciseTimes& precise) override;
    bool IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                          const char* md5hash) override;
    WrittenFileCheck CompareWrittenFile(unsigned rootId, const ZynFilePath& path, const XFile* record) override;
    void WrittenFileNotRead(unsigned rootId, const ZynFilePath& path) override;
    bool OpenRevisionHasChanges() override;
    // The walk stops: the file server must shut down, or the running folder pass has failed.
    bool MustStop() override;
    void BeforeSleep() override;
    void FolderUnavailable(unsigned rootId, const ZynFilePath& folder, const std::string& storedFolder,
                           int error) override;
    bool WasMountPoint(const ZynFilePath& folder) override;
    void IsMountPointNow(const ZynFilePath& folder) override;

    // The player-library import.
    bool importMusicFilesAndPlaylists();
    bool importMusicFilesList(const TrackInfoMap& tracks);
    bool importPlaylists(PlaylistInfoMap& playlists, const TrackInfoMap& tracks);
    bool updatePlaylists(const PlaylistInfoMap& playlists);
    bool updatePlaylistList(const std::vector<std::string>& added, const std::vector<std::string>& deleted,
                            const PlaylistInfoMap& playlists);
    bool deletePlaylistItemsFromDeletedPlaylists(const std::vector<std::string>& deleted);
    bool updatePlaylistItems(const PlaylistInfoMap& playlists);
    // Closes one revision of a playlist step (its REVISIONS row; announced after the step's commit).
    bool closeIntermediatePlaylistItemRevision(DatabaseHandle& handle, int& revision, int& additions, int& deletions);
    // The id of a player-library file by its location (UTF-8), 0 when none.
    unsigned GetIdByFilePath(const std::string& location);
    void selectLibraryPlaylistsOnFirstImport(TrackInfoMap& tracks, PlaylistInfoMap& playlists);

    // The folder side of a pass.
    void scanFiles(bool music, bool photo, bool video);
    bool compareConfigWithDatabaseRootDirectories(DatabaseHandle& handle, RootSet& unchanged, RootSet& added,
                                                  RootSet& removed);

protected:
    bool NeedToResetDatabase(DatabaseHandle& handle, int64_t creationDate) override;
    bool InitializeTables(DatabaseHandle& handle) override;

private:
    // The folders that could not be read, and the mount points met, in one scan or import.
    void BeginFolderPass();
    // After a complete scan or import: the folders not met unreadable again are back (logged), and
    // the mount points met are remembered (with those whose disk is away).
    void EndFolderPass(bool complete);
    void RefreshCounters();
    // Arms the change monitor on the roots, less those that could not be read.
    void WatchReadableRoots(const std::vector<RootDirectory>& roots);

    // The files written below a root since the pass that last compared them, as the change monitor
    // named them (a root's folder is compared exactly).
    struct WrittenInRoot {
        ZynFilePath root;
        WrittenFiles files;
    };
    using WrittenList = std::vector<WrittenInRoot>;
    // Adds written files of a root to a list, within the monitor's bound per root.
    static void AddWritten(WrittenList& list, const ZynFilePath& root, const WrittenFiles& files);
    static void AddWritten(WrittenList& list, const WrittenList& more);

    // The roots of one folder scan and what the walk over them learns.
    struct RootWalk {
        std::vector<RootDirectory> roots;       // the added roots, then the unchanged ones
        RootSet added;                          // roots new in the settings
        std::map<RootDirectory, bool> revived;  // an added root: whether a removed row came back
        bool monitoring = false;                // the change monitor answered
        std::vector<ZynFilePath> changed;       // the folders it reported
        WrittenList written;                    // the files written below them, and those kept
        bool unreadableChanged = false;         // a root became unreadable, or readable again
    };
    // How one root's scan, or the walk of all roots, ends: on to the next root (or all done), the
    // scanner failed (the pass fails), or the pass was left at once (it must stop, or a revision
    // could not close).
    enum class RootScan { Done, Failed, Left };
    // The pass's end after the scanner ran: its revisions closed, the update dropped after the
    // scanner failed, or the update dropped at once (a shutdown, or a pass that failed for the
    // database's sake).
    enum class ScanPassEnd { Closed, Failed, Left };
    // How a folder pass ended, as far as the pass itself tells: no root was due for a scan (the
    // roots were compared only), it was left before its end (see ScanPassEnd; also an update that
    // could not begin), the scan failed, or the scan succeeded. Whether the database failed it is
    // told by the pass's DatabaseFaultWatch (see scanFiles).
    enum class FolderPassEnd { NothingDue, Left, Failed, Succeeded };
    // Files a pass reads (stored or refused) from which on its end gives the freed heap back.
    static constexpr unsigned kFilesWorthReleasing = 500;
    unsigned _passFilesRead = 0;
    // One folder pass over the roots of the walk: the roots compared, removed and added, every
    // root scanned, the update closed, the counts and the selection published.
    FolderPassEnd runFolderPass(bool music, bool photo, bool video, bool rescanNeeded, RootWalk& walk);
    // After a pass that the database failed: the update is dropped and the pass's folders are kept
    // for the retry, after `delay` seconds (the retry names the cause).
    void keepFailedPassForRetry(const RootWalk& walk, int64_t delay);
    // The folder passes' retry, made on first use.
    DatabaseWriteRetry& PassRetry();
    // The file server must shut down (the owner's flag).
    bool MustShutdown();
    // The running folder pass met a result of the database that says nothing about the files
    // (IsPassingFailure): it fails as a whole, and its walk stops.
    bool PassFailed() const;
    // Compares the configured roots with the database's, removes and adds roots and arms the change
    // monitor; false when no root needs a scan now.
    bool updateRoots(bool rescanNeeded, RootWalk& walk);
    // Scans the roots in order; the scanner is none when it could not be made.
    RootScan walkRoots(LibraryScanner* scanner, RootWalk& walk);
    // One root: an unreadable root keeps its files; a readable one is scanned and its open revision
    // closed.
    RootScan scanRoot(LibraryScanner& scanner, const RootDirectory& root, RootWalk& walk);
    // Opens the full update of a folder scan or a player-library import and makes its scanner
    // (none when there is no factory); false, logged under the caller's name, when the update could
    // not begin.
    bool BeginScanPass(bool music, bool photo, bool video, const char* caller,
                       std::unique_ptr<LibraryScanner>& scanner);
    // Closes the revisions of the pass's full update (ok) or drops it, and ends the folder pass.
    ScanPassEnd EndScanPass(bool ok);
    bool LockedFileRuleFires();
    void PublishSelection();
    // Announces the revisions closed in a committed step, in order.
    void AnnounceClosed();
    // The changes of a playlist step, written on the step's handle from `revision` on, at most
    // `cap` in a revision (closeIntermediatePlaylistItemRevision moves `revision` on); false on a
    // failure (logged) or a shutdown.
    using CappedRevisionChanges = std::function<bool(DatabaseHandle& handle, int cap, int& revision)>;
    // One playlist step in one transaction under the database lock: the changes, then a commit that
    // announces the revisions they closed, or a rollback when they closed none. False (nothing
    // announced) when the transaction could not begin or commit or the changes failed.
    bool RunCappedRevisionStep(const char* name, const CappedRevisionChanges& changes);
    std::string HashedUserName();
    // The name a root's scan reports: its last path component ("/" for the file-system root).
    static std::string RelativeName(const ZynFilePath& folder);

    int _musicSharingType;
    std::unique_ptr<MusicImporter> _musicImporter;
    bool _firstImport = true;
    int64_t _lastImportTime = 0;
    int _photoSharingType = 1;
    bool _photoFirstImport = true;
    int64_t _photoLastImportTime = 0;
    int _videoSharingType = 1;
    int64_t _lastScanTime = 0;
    unsigned _scanInterval;
    int64_t _lastRootCheckTime = 0;
    unsigned _rootCheckInterval;
    unsigned _importInterval;
    std::unique_ptr<FolderChangeMonitor> _changeMonitor;
    int64_t _lockedFileSkipTime = 0;
    LibraryScannerFactory _scannerFactory;
    std::function<void()> _importPacer;
    // After a failed import: its retry delay is over, or the library changed since it failed.
    bool ImportRetryDue();
    // After a failed player-library import: the wait before the next attempt (doubling from the
    // import interval up to an hour; 0 after a success) and when the failure happened.
    static constexpr int64_t kMaxImportRetryDelay = 3600;
    int64_t _importRetryDelay = 0;
    int64_t _importFailedAt = 0;
    // Roots that could not be read at their last scan (warned about once).
    std::set<RootDirectory> _unreadableRoots;
    // Folders below the roots (or of a track list) that could not be read: since the first warning,
    // and in the running pass. Full paths in stored form.
    std::set<std::string> _unavailableFolders;
    std::set<std::string> _unavailableThisPass;
    // Mount points at the last good scan (the MusicFolderMountPoints preference, read once), and
    // those met in the running pass.
    std::set<std::string> _mountPoints;
    bool _mountPointsRead = false;
    std::set<std::string> _mountPointsThisPass;
    // Revisions closed inside the running playlist step, announced once it commits.
    std::vector<int> _closedInStep;
    // A folder scan that failed for the database's sake (busy, locked, an I/O error, a full disk):
    // the wait before it is tried again (doubling from the first wait up to the longest; 0 while
    // none waits), when it failed, and the folders it was to scan, with those reported since, kept
    // for the retry.
    int64_t _scanRetryFirst;
    int64_t _scanRetryMax;
    int64_t _scanRetryDelay = 0;
    int64_t _scanFailedAt = 0;
    std::vector<ZynFilePath> _keptChangedFolders;
    // Written files that a pass did not compare (it failed, was not due, or could not read them):
    // they join the next pass that scans their root, without asking for one themselves.
    WrittenList _keptWritten;
    // The root being walked, its id and its written files (null: none to compare).
    unsigned _walkedRootId = 0;
    ZynFilePath _walkedRoot;
    const WrittenFiles* _walkedWritten = nullptr;
    // Whether the written files of the root being walked name the file (`stored` below the root).
    bool IsWrittenInWalkedRoot(unsigned rootId, std::string_view folder, std::string_view name) const;
    // The one retry of the library's writes, as the transfers use it, for the folder passes: one
    // ERROR for a spell of failed passes, and the window told that the uploads wait meanwhile. Its
    // clock is the database's.
    std::shared_ptr<EngineTiming> _passTiming;
    std::unique_ptr<DatabaseWriteRetry> _passRetry;
    // The watch of the running folder pass (null between passes).
    const DatabaseFaultWatch* _passWatch = nullptr;
    // Start-up repairs not written yet, and the cause of the last failure.
    bool _uploadRepairPending = true;
    bool _downloadRepairPending = true;
    std::string _repairFailure;
};
