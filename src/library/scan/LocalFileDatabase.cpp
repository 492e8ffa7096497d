#include "library/scan/LocalFileDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "library/importers/ITunesImporter.h"
#include "library/importers/WmpImporter.h"
#include "library/scan/FileScanner.h"
#include "library/scan/FileSystemChangeMonitor.h"
#include "platform/FreeHeap.h"

namespace {

std::string Utf8(const ZynFilePath& path) { return ZynNativePath::Display(path); }

// The folder change monitor on inotify behind the scan cycle's interface.
class SystemFolderMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>& folders) override { _monitor.ResetDirectories(folders); }
    bool GetChangedDirectories(std::vector<ZynFilePath>& changed) override {
        return _monitor.GetChangedDirectories(changed);
    }
    bool GetChanges(std::vector<ZynFilePath>& changed, std::vector<WrittenFiles>& written) override {
        return _monitor.GetChangedDirectories(changed, written);
    }

private:
    FileSystemChangeMonitor _monitor;
};

LibraryScannerFactory& DefaultScannerFactory() {
    static LibraryScannerFactory factory = FileScanner::Factory();
    return factory;
}

// Adds the folders not there yet.
void AddFolders(std::vector<ZynFilePath>& folders, const std::vector<ZynFilePath>& more) {
    for (const ZynFilePath& folder : more) {
        if (std::none_of(folders.begin(), folders.end(),
                         [&](const ZynFilePath& known) { return ZynUtf16String::Compare(known, folder) == 0; })) {
            folders.push_back(folder);
        }
    }
}

// A stored path below a root split into its folder ("" for the root) and its name.
std::pair<std::string_view, std::string_view> SplitStored(std::string_view stored) {
    const size_t slash = stored.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string_view(), stored};
    }
    return {stored.substr(0, slash), stored.substr(slash + 1)};
}

}  // namespace

void LocalFileDatabase::AddWritten(WrittenList& list, const ZynFilePath& root, const WrittenFiles& files) {
    if (files.count == 0 && !files.dropped) {
        return;
    }
    for (WrittenInRoot& known : list) {
        if (ZynUtf16String::Compare(known.root, root) == 0) {
            known.files.Merge(files, FileSystemChangeMonitor::kMaxWrittenFiles);
            return;
        }
    }
    list.push_back({root, WrittenFiles()});
    list.back().files.Merge(files, FileSystemChangeMonitor::kMaxWrittenFiles);
}

void LocalFileDatabase::AddWritten(WrittenList& list, const WrittenList& more) {
    for (const WrittenInRoot& written : more) {
        AddWritten(list, written.root, written.files);
    }
}

bool LocalFileDatabase::IsWrittenInWalkedRoot(unsigned rootId, std::string_view folder, std::string_view name) const {
    return _walkedWritten != nullptr && rootId == _walkedRootId && _walkedWritten->Contains(folder, name);
}

void LocalFileDatabase::SetDefaultScannerFactory(LibraryScannerFactory factory) {
    DefaultScannerFactory() = std::move(factory);
}

LocalFileDatabase::LocalFileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned scanInterval,
                                     unsigned rootCheckInterval, unsigned importInterval, unsigned maxChangePerDelta,
                                     LocalFileDatabaseParts parts)
    : FileDatabase(owner, databaseFolder, maxChangePerDelta, std::move(parts.clock)),
      _musicSharingType(TheConfig->GetMusicFilesSharing()),
      _scanInterval(scanInterval),
      _rootCheckInterval(std::min(rootCheckInterval, 5u)),
      _importInterval(importInterval),
      _changeMonitor(parts.monitor ? std::move(parts.monitor) : std::make_unique<SystemFolderMonitor>()),
      _scannerFactory(parts.scannerFactory ? std::move(parts.scannerFactory) : DefaultScannerFactory()),
      _importPacer(std::move(parts.importPacer)),
      _scanRetryFirst(std::max<int64_t>(parts.openRetryFirstSeconds, 1)),
      _scanRetryMax(std::max(parts.openRetryMaxSeconds, _scanRetryFirst)) {
    SetBusyTimeout(parts.busyTimeoutMs);
    SetUploadHandoverPlaces(parts.uploadHandoverPlaces);
    if (!_importPacer) {
        // Playlist imports keep to a quarter of the processor between track lookups.
        auto pacer = std::make_shared<Pacer>(25, 50);
        _importPacer = [pacer] { pacer->Pace(); };
    }
    ZYN_TRACE(TRACE_INFO,
              "Local File Database initialized with scanInterval=%d and rootCheckInterval=%d and importInterval=%d "
              "and maxChangePerDelta=%d",
              static_cast<int>(_scanInterval), static_cast<int>(_rootCheckInterval), static_cast<int>(_importInterval),
              static_cast<int>(GetMaxChangePerDelta()));
    ZYN_TRACE(TRACE_INFO, "Music file Sharing Type: %d", _musicSharingType);
    std::vector<ZynFilePath> folders;
    TheConfig->GetSharedMusicFolders(folders);
    ZYN_TRACE(TRACE_INFO, "Config music folders: %s",
              StringUtils::CountOf(static_cast<long long>(folders.size()), "folder", "folders").c_str());
    for (const ZynFilePath& folder : folders) {
        ZYN_TRACE(TRACE_INFO, "\t%s", Utf8(folder).c_str());
    }
    if (_musicSharingType == 2 || _musicSharingType == 3) {
        if (parts.importerFactory) {
            _musicImporter = parts.importerFactory(_musicSharingType);
        } else if (_musicSharingType == 2) {
            _musicImporter = std::make_unique<ITunesImporter>(&owner);
        } else {
            _musicImporter = std::make_unique<WmpImporter>(&owner);
        }
    }
}

LocalFileDatabase::~LocalFileDatabase() { StopWatching(); }

void LocalFileDatabase::StopWatching() {
    _changeMonitor.reset();
    _musicImporter.reset();
}

std::string LocalFileDatabase::HashedUserName() {
    ZynUtf8String user;
    TheConfig->GetUsername(user);
    return StringUtils::HashString(user.data(), static_cast<int>(user.length()));
}

bool LocalFileDatabase::NeedToResetDatabase(DatabaseHandle& handle, int64_t /*creationDate*/) {
    const std::string userId = HashedUserName();
    int music = 0;
    int photo = 0;
    int video = 0;
    std::string storedUser;
    if (handle.Query("select * from CONFIGS")) {
        if (handle.NextRow(DB_HERE)) {
            music = handle.GetInteger("MusicFileSharingType");
            handle.GetInteger("PlaylistSharingType");
            photo = handle.GetInteger("PhotoFileSharingType");
            video = handle.GetInteger("VideoFileSharingType");
            storedUser = handle.GetString("UserId");
        }
        handle.EndQuery();
    }
    if (music != _musicSharingType) {
        ZYN_TRACE(TRACE_INFO, "Database music share type does not match");
        if (music != 1) {
            ZYN_TRACE(TRACE_INFO, "Database music share type is something, must be reset");
            return true;
        }
        ZYN_TRACE(TRACE_INFO, "Database music is ShareNothing, updating to new type");
        if (!handle.Execute(SqlFormat("update CONFIGS set MusicFileSharingType = %d", _musicSharingType), DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "SQL error");
            return false;
        }
    }
    if (photo != _photoSharingType || video != _videoSharingType || storedUser != userId) {
        ZYN_TRACE(TRACE_INFO, "Will need to reset database due to other reason");
        return true;
    }
    return false;
}

bool LocalFileDatabase::InitializeTables(DatabaseHandle& handle) {
    if (!FileDatabase::InitializeTables(handle)) {
        return false;
    }
    const std::string userId = HashedUserName();
    if (!handle.Execute(SqlFormat("INSERT into CONFIGS (MusicFileSharingType, PlaylistSharingType, "
                                  "PhotoFileSharingType, VideoFileSharingType, UserId) values(%d,%d,%d,%d,'%q')",
                                  _musicSharingType, 1, _photoSharingType, _videoSharingType, userId.c_str()),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error");
        return false;
    }
    TheConfig->SetMusicFilesUploaded(0);
    TheConfig->SetFirstScanComplete(false);
    return true;
}

bool LocalFileDatabase::Initialize() {
    if (IsInitialized()) {
        return true;
    }
    if (!FileDatabase::Initialize()) {
        return false;
    }
    // Until the first pass's walk ends, the window shows the files the last pass could not take.
    TheConfig->SetScanFailureCount(CountScanFailures());
    RunStartupRepairs();
    return true;
}

bool LocalFileDatabase::RunStartupRepairs() {
    _repairFailure.clear();
    // One repair: done, or left waiting when the database could not be used this time (the cause
    // is named once, by the file server; the connection layer's lines go to DEBUG). One that fails
    // for another reason is not held against the start: it is logged and not tried again.
    auto repair = [this](bool& pending, const char* queue, const std::function<bool()>& write) {
        if (!pending || !_repairFailure.empty()) {
            return;
        }
        int fault = 0;
        {
            DatabaseFaultWatch watch;
            if (write()) {
                pending = false;
                return;
            }
            fault = watch.Fault();
        }
        if (fault == 0) {
            pending = false;
            ZYN_TRACE(TRACE_ERROR, "LocalFileDatabase: the start-up repair of the %s failed", queue);
            return;
        }
        // The watch of the caller (the file server's retry of the open) learns the fault as well, so
        // that the window names the cause (another program, a full disk) as it does for the open.
        DatabaseFaultWatch::Note(fault);
        _repairFailure =
            std::string("the start-up repair of the ") + queue + " cannot be written: " + FailureInWords(fault);
    };
    repair(_uploadRepairPending, "upload queue", [this] { return ResetUploadQueue(); });
    repair(_downloadRepairPending, "download queue", [this] { return ResetSongsDownloading(); });
    return !StartupRepairsPending();
}

// The scanner's view: the database operations, and the owner's shutdown flag.
bool LocalFileDatabase::IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                                     int64_t modificationTime, uint32_t size, bool isFolder) {
    return FileDatabase::IsFileToBeScannedAndInserted(rootId, newRoot, path, modificationTime, size, isFolder);
}
bool LocalFileDatabase::IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& storedPath,
                                                           int64_t modificationTime, uint32_t size, bool isFolder) {
    return FileDatabase::IsStoredFileToBeScannedAndInserted(rootId, newRoot, storedPath, modificationTime, size,
                                                            isFolder);
}
FileVerdict LocalFileDatabase::AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& storedPath,
                                                  int64_t modificationTime, uint32_t size, XFileErrorReason& reason,
                                                  const PreciseTimes& precise) {
    const FileVerdict verdict =
        FileDatabase::AskAboutStoredFile(rootId, newRoot, storedPath, modificationTime, size, reason, precise);
    if (verdict == FileVerdict::Unchanged) {
        const auto [folder, name] = SplitStored(storedPath);
        if (IsWrittenInWalkedRoot(rootId, folder, name)) {
            return FileVerdict::Compare;
        }
    }
    return verdict;
}
void LocalFileDatabase::AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                                            const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts) {
    FileDatabase::AskAboutListedFiles(rootId, newRoot, storedFolder, files, verdicts);
    // A file written since the last pass is read again even with its size and time unchanged.
    if (_walkedWritten == nullptr || rootId != _walkedRootId ||
        _walkedWritten->byFolder.find(storedFolder) == _walkedWritten->byFolder.end()) {
        return;
    }
    for (size_t i = 0; i < files.size() && i < verdicts.size(); ++i) {
        if (verdicts[i] == FileVerdict::Unchanged && IsWrittenInWalkedRoot(rootId, storedFolder, files[i].name)) {
            verdicts[i] = FileVerdict::Compare;
        }
    }
}
WrittenFileCheck LocalFileDatabase::CompareWrittenFile(unsigned rootId, const ZynFilePath& path, const XFile* record) {
    ++_passFilesRead;
    return FileDatabase::CompareWrittenFile(rootId, path, record);
}
void LocalFileDatabase::WrittenFileNotRead(unsigned rootId, const ZynFilePath& path) {
    const ZynNativePath stored(path);
    if (_walkedRootId == 0 || rootId != _walkedRootId || !stored.ok()) {
        return;
    }
    const auto [folder, name] = SplitStored(stored.str());
    WrittenFiles files;
    files.Add(std::string(folder), std::string(name), FileSystemChangeMonitor::kMaxWrittenFiles);
    AddWritten(_keptWritten, _walkedRoot, files);
}
unsigned LocalFileDatabase::InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                       std::unique_ptr<XFile> record, bool selected) {
    ++_passFilesRead;
    return FileDatabase::InsertFile(rootId, newRoot, path, std::move(record), selected);
}
bool LocalFileDatabase::InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record,
                                          XFileErrorReason reason) {
    ++_passFilesRead;
    return FileDatabase::InsertScanFailure(path, std::move(record), reason);
}
bool LocalFileDatabase::RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                                   std::unique_ptr<XFile> record, XFileErrorReason reason,
                                   const PreciseTimes& precise) {
    return FileDatabase::RefuseFile(rootId, path, fullPath, std::move(record), reason, precise);
}
bool LocalFileDatabase::IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                                         const char* md5hash) {
    return FileDatabase::IsDownloadedCopy(rootId, path, fullPath, md5hash);
}
bool LocalFileDatabase::OpenRevisionHasChanges() { return FileDatabase::OpenRevisionHasChanges(); }
bool LocalFileDatabase::MustShutdown() { return Owner().MustShutdown(); }
bool LocalFileDatabase::PassFailed() const { return _passWatch != nullptr && _passWatch->Fault() != 0; }
bool LocalFileDatabase::MustStop() { return MustShutdown() || PassFailed(); }
void LocalFileDatabase::BeforeSleep() { CommitPendingWrites(); }

namespace {

std::string Stored(const ZynFilePath& path) {
    const ZynNativePath native(path);
    return native.ok() ? native.str() : std::string();
}

}  // namespace

void LocalFileDatabase::FolderUnavailable(unsigned rootId, const ZynFilePath& folder, const std::string& storedFolder,
                                          int error) {
    KeepFilesUnder(rootId, storedFolder);
    InsertScanFailure(folder, nullptr, XFILE_ERROR_FOLDER_UNAVAILABLE);
    const std::string key = Stored(folder);
    _unavailableThisPass.insert(key);
    if (error == ENODEV) {
        _mountPointsThisPass.insert(key);  // still one, its disk away
    }
    if (_unavailableFolders.insert(key).second) {
        const std::string why = error == ENODEV   ? std::string("its disk is not mounted")
                                : error == ENOENT ? std::string("it is missing")
                                                  : std::string(std::strerror(error));
        ZYN_TRACE(TRACE_WARNING,
                  "LocalFileDatabase: the folder <%s> cannot be read (%s); its files are kept as they are until it "
                  "can be read again",
                  Utf8(folder).c_str(), why.c_str());
    }
}

bool LocalFileDatabase::WasMountPoint(const ZynFilePath& folder) {
    if (!_mountPointsRead) {
        std::vector<ZynFilePath> remembered;
        TheConfig->GetMusicFolderMountPoints(remembered);
        for (const ZynFilePath& path : remembered) {
            _mountPoints.insert(Stored(path));
        }
        _mountPointsRead = true;
    }
    return !_mountPoints.empty() && _mountPoints.count(Stored(folder)) != 0;
}

void LocalFileDatabase::IsMountPointNow(const ZynFilePath& folder) { _mountPointsThisPass.insert(Stored(folder)); }

void LocalFileDatabase::BeginFolderPass() {
    _unavailableThisPass.clear();
    _mountPointsThisPass.clear();
}

void LocalFileDatabase::EndFolderPass(bool complete) {
    if (!complete) {
        return;
    }
    for (auto it = _unavailableFolders.begin(); it != _unavailableFolders.end();) {
        if (_unavailableThisPass.count(*it) == 0) {
            ZYN_TRACE(TRACE_INFO, "LocalFileDatabase: the folder <%s> can be read again", it->c_str());
            it = _unavailableFolders.erase(it);
        } else {
            ++it;
        }
    }
    WasMountPoint(ZynFilePath());  // reads the remembered ones once
    // A mount point not met because a folder on its path could not be read is still one.
    std::vector<std::string> away(_unavailableThisPass.begin(), _unavailableThisPass.end());
    for (const RootDirectory& root : _unreadableRoots) {
        away.push_back(Stored(root.second));
    }
    auto onOnePath = [](const std::string& a, const std::string& b) {
        const std::string& shorter = a.size() <= b.size() ? a : b;
        const std::string& longer = a.size() <= b.size() ? b : a;
        return longer.compare(0, shorter.size(), shorter) == 0 &&
               (longer.size() == shorter.size() || longer[shorter.size()] == '/' || shorter == "/");
    };
    for (const std::string& mountPoint : _mountPoints) {
        for (const std::string& folder : away) {
            if (onOnePath(mountPoint, folder)) {
                _mountPointsThisPass.insert(mountPoint);
                break;
            }
        }
    }
    if (_mountPointsThisPass != _mountPoints) {
        _mountPoints = _mountPointsThisPass;
        std::vector<ZynFilePath> remembered;
        for (const std::string& folder : _mountPoints) {
            ZynFilePath path;
            if (ZynNativePath::ToFilePath(folder, path)) {
                remembered.push_back(path);
            }
        }
        TheConfig->SetMusicFolderMountPoints(remembered);
        TheConfig->_prefs->Flush();
    }
}

bool LocalFileDatabase::LockedFileRuleFires() { return _lockedFileSkipTime > 0 && Now() - _lockedFileSkipTime > 300; }

void LocalFileDatabase::PublishSelection() {
    auto* desc = new (std::nothrow) StatusSignals::FileSelectionDesc();
    if (desc != nullptr) {
        GetFileSelectionInfo(desc);
        EmitSignal1(TheStatusSignals.fileSelectionChanged, desc);
    }
}

void LocalFileDatabase::RefreshCounters() {
    const int toUpload = GetMusicFilesToUploadCount(TheConfig->GetCurrentBatchRevision());
    TheConfig->SetMusicEstimationStatus(toUpload);
    TheConfig->SetMusicCollectionStatus(GetPlaylistItemCount());
    TheConfig->SetMusicFileUnscannedEstimate(0);
}

std::string LocalFileDatabase::RelativeName(const ZynFilePath& folder) {
    const std::string text = ZynNativePath(folder).str();
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        return text.empty() ? std::string() : "/";
    }
    size_t slash = text.rfind('/', end - 1);
    return text.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
}

void LocalFileDatabase::Scan() {
    if (!IsInitialized()) {
        return;
    }
    KeepWhatTheOpenMakes();
    if (_musicSharingType == 2 || _musicSharingType == 3) {
        if (_musicImporter.get() == NULL) {
            TRACE_ASSERT(_musicImporter.get() != NULL);
        } else if (!MustShutdown() &&
                   (_importRetryDelay > 0 ? ImportRetryDue()
                                          : Now() > _lastImportTime + static_cast<int64_t>(_importInterval))) {
            if (importMusicFilesAndPlaylists()) {
                _lastImportTime = Now();
                if (_importRetryDelay > 0) {
                    ZYN_TRACE(TRACE_INFO, "LocalFileDatabase::Scan(): the player's library was imported again");
                }
                _importRetryDelay = 0;
            } else if (!MustShutdown()) {
                // A library that does not parse is tried again later and later, not at every pass.
                const int64_t first = std::max<int64_t>(_importInterval, 1);
                _importRetryDelay =
                    _importRetryDelay == 0 ? first : std::min<int64_t>(2 * _importRetryDelay, kMaxImportRetryDelay);
                _importFailedAt = Now();
                ZYN_TRACE(TRACE_DEBUG, "LocalFileDatabase::Scan(): next import attempt in %s",
                          StringUtils::CountOf(_importRetryDelay, "second", "seconds").c_str());
            }
            RefreshCounters();
        }
    }
    scanFiles(_musicSharingType == 0 || _musicSharingType == 4, false, false);
}

bool LocalFileDatabase::ImportRetryDue() {
    if (Now() >= _importFailedAt + _importRetryDelay) {
        return true;
    }
    // A library that failed to read and changed since is read again at once, as a folder's change
    // is scanned at the next pass.
    if (_musicImporter->HasChangedSinceFailedImport()) {
        ZYN_TRACE(TRACE_INFO,
                  "LocalFileDatabase::Scan(): the player's library changed since it failed to read: it is "
                  "read again now");
        return true;
    }
    return false;
}

bool LocalFileDatabase::compareConfigWithDatabaseRootDirectories(DatabaseHandle& handle, RootSet& unchanged,
                                                                 RootSet& added, RootSet& removed) {
    unchanged.clear();
    added.clear();
    removed.clear();
    RootSet inDatabase;
    if (handle.Query("select * from ROOTS where Deleted == 0")) {
        while (handle.NextRow(DB_HERE)) {
            RootDirectory item;
            item.first = handle.GetInteger("RootType");
            ZynNativePath::ToFilePath(handle.GetString("Directory"), item.second);
            TRACE_ASSERT((item.first == ROOT_TYPE_MUSIC) || (item.first == ROOT_TYPE_PHOTO) ||
                         (item.first == ROOT_TYPE_VIDEO));
            inDatabase.insert(item);
        }
        handle.EndQuery();
    }
    RootSet configured;
    if (_musicSharingType == 4) {
        ZynFilePath myMusic = TheConfig->GetMyMusicFolder();
        if (!myMusic.isEmpty()) {
            configured.insert({ROOT_TYPE_MUSIC, myMusic});
        } else {
            ZYN_TRACE(TRACE_WARNING, "Could not find My Music folder, and it is the selected method.");
        }
    } else if (_musicSharingType == 0) {
        std::vector<ZynFilePath> folders;
        TheConfig->GetSharedMusicFolders(folders);
        for (const ZynFilePath& folder : folders) {
            configured.insert({ROOT_TYPE_MUSIC, folder});
        }
    }
    for (const RootDirectory& root : configured) {
        if (inDatabase.count(root) != 0) {
            unchanged.insert(root);
        } else {
            added.insert(root);
        }
    }
    for (const RootDirectory& root : inDatabase) {
        if (unchanged.count(root) == 0) {
            removed.insert(root);
        }
    }
    for (const RootDirectory& root : added) {
        ZYN_TRACE(TRACE_INFO, "Detected folder type %d configured: <%s>", root.first, Utf8(root.second).c_str());
    }
    for (const RootDirectory& root : removed) {
        ZYN_TRACE(TRACE_INFO, "Detected folder type %d removed: <%s>", root.first, Utf8(root.second).c_str());
    }
    return !added.empty() || !removed.empty();
}

void LocalFileDatabase::WatchReadableRoots(const std::vector<RootDirectory>& roots) {
    std::vector<ZynFilePath> folders;
    for (const RootDirectory& root : roots) {
        if (_unreadableRoots.count(root) == 0) {
            folders.push_back(root.second);
        }
    }
    if (_changeMonitor) {
        _changeMonitor->ResetDirectories(folders);
    }
}

DatabaseWriteRetry& LocalFileDatabase::PassRetry() {
    if (!_passRetry) {
        // The retry never waits itself (the file server's loop comes back to it).
        _passTiming = EngineTiming::ClockOnly([this] { return Now(); });
        _passRetry = std::make_unique<DatabaseWriteRetry>(Owner(), *_passTiming, this, DatabaseWriteKind::Upload,
                                                          DatabaseWriteBackoff{_scanRetryFirst, _scanRetryMax},
                                                          "the folder scan");
    }
    return *_passRetry;
}

// A folder pass runs under a DatabaseFaultWatch: a result of the database that says nothing about
// the files (busy, locked, an I/O error, a full disk: IsPassingFailure), met by the pass or by
// another thread's commit of the pass's batch, fails the pass as a whole. The walk stops at its next
// file (MustStop) and the full update is dropped, so nothing more is written and nothing is marked
// deleted; from the failure on the pass's ERROR lines are written at DEBUG. The pass is an attempt of
// the library's one write retry: a spell of failed passes is named in one ERROR line (a WARN when
// another write already waits, and for each later pass), the window says that the uploads wait, and
// the pass's folders are kept; they are scanned again once the retry's growing wait is over (passes
// in between only collect what the monitor reports). The pass that succeeds after failures says so.
void LocalFileDatabase::scanFiles(bool music, bool photo, bool video) {
    if (!music && !photo && !video) {
        return;
    }
    RootWalk walk;
    std::vector<WrittenFiles> written;
    walk.monitoring = _changeMonitor != nullptr && _changeMonitor->GetChanges(walk.changed, written);
    if (!walk.monitoring) {
        walk.changed.clear();
        written.clear();
    }
    // The files written below the changed roots wait with those kept until a pass scans them.
    for (size_t i = 0; i < walk.changed.size() && i < written.size(); ++i) {
        AddWritten(_keptWritten, walk.changed[i], written[i]);
    }
    int64_t now = Now();
    const bool retry = _scanRetryDelay > 0;
    if (retry) {
        // Until a failed pass's wait is over nothing is done; what the monitor reports meanwhile
        // joins the folders it kept.
        AddFolders(_keptChangedFolders, walk.changed);
        if (now < _scanFailedAt + _scanRetryDelay) {
            return;
        }
        walk.changed.swap(_keptChangedFolders);
        _keptChangedFolders.clear();
    }
    // A root that could not be read is not watched: it is looked at again on the timer.
    const bool timerDue = now >= _lastScanTime + _scanInterval;
    const bool unavailable = !_unreadableRoots.empty() || !_unavailableFolders.empty();
    const bool rescanNeeded =
        retry || (walk.monitoring ? !walk.changed.empty() || (unavailable && timerDue) : timerDue);
    if (!rescanNeeded && now < _lastRootCheckTime + _rootCheckInterval) {
        return;
    }
    walk.written.swap(_keptWritten);
    _keptWritten.clear();

    FolderPassEnd end = FolderPassEnd::Left;
    _passFilesRead = 0;
    const unsigned knownFileReads = GetRowReads().knownFiles;
    const DatabaseWriteRetry::Result result = PassRetry().Attempt([&] {
        int fault = 0;
        {
            DatabaseFaultWatch watch;
            _passWatch = &watch;
            end = runFolderPass(music, photo, video, rescanNeeded, walk);
            _passWatch = nullptr;
            fault = watch.Fault();
        }
        // The pass's watch has ended: the retry's own watch takes the cause, which it names.
        DatabaseFaultWatch::Note(fault);
        return fault == 0;
    });
    if (end != FolderPassEnd::NothingDue &&
        (_passFilesRead >= kFilesWorthReleasing || GetRowReads().knownFiles != knownFileReads)) {
        // What a pass that read many files or the known files worked with is freed: it goes back
        // to the system rather than stay resident in this thread's heap (for hours, while the
        // transfers of a first upload run). Giving it back walks the whole heap, so a pass after a
        // change or two, which freed little, leaves it.
        ReleaseFreeHeap();
    }
    if (end == FolderPassEnd::NothingDue) {
        // No root was scanned: the written files wait for the pass that scans them.
        AddWritten(_keptWritten, walk.written);
    }
    // The watches have ended: the lines below are ERROR lines again.
    if (result != DatabaseWriteRetry::Result::Written) {
        keepFailedPassForRetry(walk, result == DatabaseWriteRetry::Result::Later ? PassRetry().RetryInSeconds() : 0);
        return;
    }
    _scanRetryDelay = 0;
}

LocalFileDatabase::FolderPassEnd LocalFileDatabase::runFolderPass(bool music, bool photo, bool video, bool rescanNeeded,
                                                                  RootWalk& walk) {
    {
        FileDatabaseLock::Holder hold(Lock());
        SetFirstRevisionOfScan(OpenRevision());
    }
    if (!updateRoots(rescanNeeded, walk)) {
        return FolderPassEnd::NothingDue;
    }
    if (PassFailed()) {
        return FolderPassEnd::Left;
    }
    // The count of files that could not be taken stays the last pass's until this walk ends.
    TheConfig->SetScanAddedCount(0);
    // The pass ends with the scan failures it recorded, whatever its outcome.
    BeginScanFailures();
    struct FailuresOfPass {
        LocalFileDatabase& db;
        ~FailuresOfPass() { db.EndScanFailures(db.PassFailed()); }
    } failuresOfPass{*this};
    if (PassFailed()) {
        return FolderPassEnd::Left;
    }
    const int64_t start = Now();
    ZYN_TRACE(TRACE_INFO, "**** Local file database scan starts");
    std::unique_ptr<LibraryScanner> scanner;
    if (!BeginScanPass(music, photo, video, "scanFiles()", scanner)) {
        return FolderPassEnd::Left;
    }
    const RootScan walked = walkRoots(scanner.get(), walk);
    if (walked == RootScan::Left) {
        return FolderPassEnd::Left;
    }
    if (walk.unreadableChanged) {
        WatchReadableRoots(walk.roots);
    }
    if (walked == RootScan::Done) {
        scanner->PublishFailures();
    }
    const ScanPassEnd end = EndScanPass(walked == RootScan::Done);
    if (end == ScanPassEnd::Left) {
        return FolderPassEnd::Left;
    }
    RefreshCounters();
    const int seconds = static_cast<int>(Now() - start);
    if (end == ScanPassEnd::Failed) {
        ZYN_TRACE(TRACE_ERROR, "scanFiles(): **** Local file scan FAILED after %s ****",
                  StringUtils::CountOf(seconds, "second", "seconds").c_str());
        return FolderPassEnd::Failed;
    }
    if (!TheConfig->GetFirstScanComplete()) {
        TheConfig->SetLastUploadTime(static_cast<int>(Now()));
        TheConfig->SetFirstScanComplete(true);
    }
    ZYN_TRACE(TRACE_INFO, "scanFiles(): **** Local file scan successful after %s ****",
              StringUtils::CountOf(seconds, "second", "seconds").c_str());
    _lastScanTime = Now();
    TheConfig->SetMusicFilesUploaded(GetUploadedFilesCount());
    TheConfig->SetMusicFilesWithErrors(GetFilesWithErrorsCount());
    PublishSelection();
    return FolderPassEnd::Succeeded;
}

void LocalFileDatabase::keepFailedPassForRetry(const RootWalk& walk, int64_t delay) {
    if (IsFullUpdateOpen()) {
        FileDatabaseLock::Holder hold(Lock());
        AbortFullUpdate();
    }
    AddFolders(_keptChangedFolders, walk.changed);
    for (const RootDirectory& root : walk.added) {
        AddFolders(_keptChangedFolders, {root.second});
    }
    AddWritten(_keptWritten, walk.written);
    _scanRetryDelay = delay;
    _scanFailedAt = Now();
}

bool LocalFileDatabase::updateRoots(bool rescanNeeded, RootWalk& walk) {
    RootSet unchanged;
    RootSet removed;
    {
        FileDatabaseLock::Holder hold(Lock());
        DatabaseHandle handle(GetDatabase());
        compareConfigWithDatabaseRootDirectories(handle, unchanged, walk.added, removed);
    }
    for (const RootDirectory& root : removed) {
        if (MustStop()) {
            break;
        }
        _unreadableRoots.erase(root);
        if (!RootDeletionUpdate(root)) {
            ZYN_TRACE(TRACE_ERROR, "scanFiles(): FAILURE IN RootDeletionUpdate(%s) type %d", Utf8(root.second).c_str(),
                      root.first);
        }
    }
    _lastRootCheckTime = Now();

    const bool lockedFileRule = LockedFileRuleFires();
    if (!rescanNeeded && walk.added.empty() && !lockedFileRule) {
        if (!removed.empty()) {
            std::vector<ZynFilePath> folders;
            for (const RootDirectory& root : unchanged) {
                folders.push_back(root.second);
            }
            if (_changeMonitor) {
                _changeMonitor->ResetDirectories(folders);
            }
            RefreshCounters();
            TheConfig->SetScanAddedCount(GetMusicFilesToUploadCount(TheConfig->GetCurrentBatchRevision()));
        }
        return false;
    }

    for (const RootDirectory& root : walk.added) {
        if (MustStop()) {
            break;
        }
        bool revived = false;
        if (!AddRootDirectory(root, revived)) {
            ZYN_TRACE(TRACE_ERROR, "scanFiles(): FAILURE IN AddRootDirectory(%s) type %d", Utf8(root.second).c_str(),
                      root.first);
        }
        walk.revived[root] = revived;
    }

    walk.roots.assign(walk.added.begin(), walk.added.end());
    walk.roots.insert(walk.roots.end(), unchanged.begin(), unchanged.end());
    if (!walk.monitoring || !walk.added.empty() || !removed.empty()) {
        ZYN_TRACE(TRACE_INFO, "scanFiles(): resetting monitored directories (monitoring=%d; addedRoot=%d; rmRoot=%d",
                  walk.monitoring ? 1 : 0, static_cast<int>(walk.added.size()), static_cast<int>(removed.size()));
        WatchReadableRoots(walk.roots);
    }
    return true;
}

LocalFileDatabase::RootScan LocalFileDatabase::walkRoots(LibraryScanner* scanner, RootWalk& walk) {
    if (scanner == nullptr) {
        return RootScan::Failed;
    }
    for (const RootDirectory& root : walk.roots) {
        const RootScan scanned = scanRoot(*scanner, root, walk);
        if (scanned != RootScan::Done) {
            return scanned;
        }
    }
    return RootScan::Done;
}

LocalFileDatabase::RootScan LocalFileDatabase::scanRoot(LibraryScanner& scanner, const RootDirectory& root,
                                                        RootWalk& walk) {
    if (MustStop()) {
        FileDatabaseLock::Holder hold(Lock());
        AbortFullUpdate();
        return RootScan::Left;
    }
    const unsigned rootId = GetRootIdByDirectory(root);
    if (rootId == 0) {
        ZYN_TRACE(TRACE_ERROR, "scanFiles(): unexpected failure to find rootId. Skipping root dir <%s> type %d",
                  Utf8(root.second).c_str(), root.first);
        return RootScan::Done;
    }
    const bool addedRoot = walk.added.count(root) != 0;
    bool revived = false;
    if (addedRoot) {
        auto found = walk.revived.find(root);
        TRACE_ASSERT(found != walk.revived.end());
        revived = found != walk.revived.end() && found->second;
    }
    const bool newRoot = addedRoot && !revived;
    bool changedDir = false;
    if (walk.monitoring) {
        for (const ZynFilePath& folder : walk.changed) {
            if (ZynUtf16String::Compare(folder, root.second) == 0) {
                changedDir = true;
            }
        }
    }
    ZYN_TRACE(TRACE_INFO, "**** Scanning root <%s> (addedRoot=%d type=%d newRoot=%d changedDir=%d monitoringAvail=%d)",
              Utf8(root.second).c_str(), addedRoot ? 1 : 0, root.first, newRoot ? 1 : 0, changedDir ? 1 : 0,
              walk.monitoring ? 1 : 0);
    int readError = 0;
    if (!scanner.CanReadRoot(root.second, readError)) {
        // An unmounted disk, a share that is away, changed permissions: nothing below it counts as
        // deleted, and the user hears of it once until it can be read again.
        KeepRootFiles(rootId);
        InsertScanFailure(root.second, nullptr, XFILE_ERROR_FOLDER_UNAVAILABLE);
        for (const WrittenInRoot& written : walk.written) {
            if (ZynUtf16String::Compare(written.root, root.second) == 0) {
                AddWritten(_keptWritten, written.root, written.files);  // compared once it can be read
            }
        }
        if (readError == ENODEV) {
            _mountPointsThisPass.insert(Stored(root.second));  // still one, its disk away
        }
        if (_unreadableRoots.insert(root).second) {
            walk.unreadableChanged = true;
            ZYN_TRACE(TRACE_WARNING,
                      "scanFiles(): the folder <%s> cannot be read (%s); its files are kept as they are until "
                      "it can be read again",
                      Utf8(root.second).c_str(),
                      readError == ENODEV ? "its disk is not mounted" : std::strerror(readError));
        }
        return RootScan::Done;
    }
    if (_unreadableRoots.erase(root) != 0) {
        walk.unreadableChanged = true;
        ZYN_TRACE(TRACE_INFO, "scanFiles(): the folder <%s> can be read again", Utf8(root.second).c_str());
    }
    // The files written below the root since its last pass are compared even with their size and
    // time unchanged; past the monitor's bound only size and time tell.
    _walkedRootId = rootId;
    _walkedRoot = root.second;
    _walkedWritten = nullptr;
    for (const WrittenInRoot& written : walk.written) {
        if (ZynUtf16String::Compare(written.root, root.second) != 0) {
            continue;
        }
        if (written.files.dropped) {
            ZYN_TRACE(TRACE_INFO,
                      "More than %zu songs were written below <%s> since its last scan: its files are compared by "
                      "size and modification time only",
                      FileSystemChangeMonitor::kMaxWrittenFiles, Utf8(root.second).c_str());
        } else if (written.files.count > 0) {
            _walkedWritten = &written.files;
        }
    }
    struct WalkEnd {
        LocalFileDatabase& db;
        ~WalkEnd() {
            db._walkedWritten = nullptr;
            db._walkedRootId = 0;
        }
    } walkEnd{*this};
    int64_t skipTime = 0;
    const bool ok = scanner.Scan(rootId, newRoot, root.second, root.first, RelativeName(root.second),
                                 addedRoot || changedDir, skipTime);
    if (skipTime > 0 && (_lockedFileSkipTime == 0 || skipTime < _lockedFileSkipTime)) {
        _lockedFileSkipTime = skipTime;
    }
    if (PassFailed()) {
        return RootScan::Left;  // the pass drops its update
    }
    {
        FileDatabaseLock::Holder hold(Lock());
        if (!closePendingRevision(newRoot)) {
            return RootScan::Left;
        }
    }
    return ok ? RootScan::Done : RootScan::Failed;
}

bool LocalFileDatabase::BeginScanPass(bool music, bool photo, bool video, const char* caller,
                                      std::unique_ptr<LibraryScanner>& scanner) {
    bool initialScan = false;
    if (!BeginFullUpdate(music, photo, video, initialScan)) {
        ZYN_TRACE(TRACE_ERROR, "%s: FAILURE IN BeginFullUpdate()", caller);
        return false;
    }
    if (_scannerFactory) {
        scanner = _scannerFactory(*this, initialScan, _lastScanTime);
    }
    TRACE_ASSERT(scanner.get() != NULL);
    BeginFolderPass();
    // A file skipped in any root of the pass counts: the earliest skip time of the pass is kept.
    _lockedFileSkipTime = 0;
    return true;
}

LocalFileDatabase::ScanPassEnd LocalFileDatabase::EndScanPass(bool ok) {
    if (MustStop()) {
        FileDatabaseLock::Holder hold(Lock());
        AbortFullUpdate();
        return ScanPassEnd::Left;
    }
    if (ok) {
        ok = EndFullUpdate();
        if (!ok && MustStop()) {
            // The shutdown (or the database's failure) came while the update ended: what it did not
            // write waits for the next start, as after a shutdown before the end.
            return ScanPassEnd::Left;
        }
    } else {
        FileDatabaseLock::Holder hold(Lock());
        AbortFullUpdate();
    }
    EndFolderPass(ok);
    return ok ? ScanPassEnd::Closed : ScanPassEnd::Failed;
}
