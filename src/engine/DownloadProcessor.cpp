#include "engine/DownloadProcessor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/LastingFault.h"
#include "base/SignalSlot.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/TransferThreadId.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "config/XFile.h"
#include "engine/DownloadTasks.h"
#include "engine/DownloadWaits.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/database/FileDatabase.h"
#include "library/database/SqliteUtils.h"
#include "library/tags/MediaFileParser.h"
#include "service/DownloadFileClient.h"
#include "service/ExportTrackClient.h"
#include "service/PendingDownload.h"

namespace {

int DownloadThreads() {
    return static_cast<int>(std::clamp<uint32_t>(TheConfig->_configXml.ServerConfig.MusicDownloadThreads, 1, 64));
}

int ClampKbps(int64_t kbps) {
    return static_cast<int>(std::clamp<int64_t>(kbps, DownloadProcessor::kMinTargetKbps, INT_MAX));
}

// The size and modification time of a regular file (a link is not followed); false for anything else.
bool StoredFileOf(const std::string& path, FileDatabase::StoredTrackFile& file) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    file.size = info.st_size;
    file.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

// Whether the place is one a download of the request takes: in its destination folder (the same
// folder, however its path is spelt), under its file name or a numbered form of it.
bool IsPlaceOf(const std::string& place, const DownloadRequest& request) {
    const size_t slash = place.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    const std::string name = place.substr(slash + 1);
    const size_t open = name.rfind('(');
    int n = 0;
    for (size_t i = open == std::string::npos ? name.size() : open + 1; i < name.size() && n < 1000000; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            break;
        }
        n = n * 10 + (name[i] - '0');
    }
    if (DownloadFileClient::NumberedName(request.fileName, n) != name) {
        return false;
    }
    struct stat folder {};
    struct stat destination {};
    return stat(place.substr(0, std::max<size_t>(slash, 1)).c_str(), &folder) == 0 &&
           stat(request.destinationFolder.c_str(), &destination) == 0 && folder.st_dev == destination.st_dev &&
           folder.st_ino == destination.st_ino;
}

// Whether two files hold the same bytes.
bool SameBytes(const std::string& first, const std::string& second) {
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    std::vector<char> left(1 << 16);
    std::vector<char> right(1 << 16);
    while (a && b) {
        a.read(left.data(), static_cast<std::streamsize>(left.size()));
        b.read(right.data(), static_cast<std::streamsize>(right.size()));
        if (a.gcount() != b.gcount() || !std::equal(left.begin(), left.begin() + a.gcount(), right.begin())) {
            return false;
        }
    }
    return a.eof() && b.eof();
}

}  // namespace

DownloadProcessor::DownloadProcessor(FileDatabase* database)
    : ProcessorWithTaskQueue("DownloadProcessor", DownloadThreads(), 4096),
      _database(database),
      _targetKbps(ClampKbps(TheConfig->GetDownloadBandwidthKbpsPerThread())),
      _retryDelay(DownloadWaits::StartSeconds()) {}

DownloadProcessor::~DownloadProcessor() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

int64_t DownloadProcessor::TransferTimeoutSeconds(int64_t trackSizeBytes, int targetKbps) {
    const int64_t kbytesPerSecond = std::max(targetKbps, kMinTargetKbps) / 8;
    const int64_t timeout = 10 * ((std::max<int64_t>(trackSizeBytes, 0) / 1024) / kbytesPerSecond);
    return std::max<int64_t>(timeout, 60);
}

int DownloadProcessor::TargetKbpsFromSpeed(double bytesPerSecond) {
    if (!(bytesPerSecond > 0)) {
        return kMinTargetKbps;
    }
    const double kbps = bytesPerSecond / 1024 * 8;
    return kbps >= static_cast<double>(INT_MAX) ? INT_MAX : ClampKbps(static_cast<int64_t>(kbps));
}

std::string DownloadProcessor::DownloadedFileHash(const std::string& path) {
    XFile record;
    record.fileType = FILETYPE_MP3;
    XFileErrorReason reason = XFILE_ERROR_NO_MUSIC;
    ZynFilePath filePath;
    if (ZynNativePath::ToFilePath(path, filePath) && MediaFileParser::ParseMp3(record, filePath, reason)) {
        ZYN_TRACE(TRACE_DEBUG, "Downloaded file %s has the hash %s", path.c_str(), record.Music().md5hash.c_str());
        return record.Music().md5hash.c_str();
    }
    ZYN_TRACE(TRACE_WARNING, "No audio hash for the downloaded file %s", path.c_str());
    return std::string();
}

void DownloadProcessor::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    if (auto* file = dynamic_cast<NameRecordedDownload*>(task)) {
        nameRecordedDownload(*file);
        return;
    }
    auto* request = dynamic_cast<DownloadRequest*>(task);
    if (request == nullptr) {
        TRACE_ASSERT(request != nullptr);
        return;
    }
    processDownloadRequest(*request);
}

bool DownloadProcessor::storeCounters() { return _database->StoreDownloadCounters(_namesWaiting.load()); }

void DownloadProcessor::processDownloadRequest(const DownloadRequest& request) {
    const char* songId = request.songId.c_str();
    if (!MustShutdown() && foundInPlace(request)) {
        return;  // nothing to fetch: the service is not asked
    }
    DownloadWaits::WaitOutPause(*this, *_timing);
    if (MustShutdown()) {
        // Left downloading when this cannot be written: the next start queues it again.
        _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_QUEUED);
        return;
    }
    StatusSignals::DownloadTrackDesc desc;
    desc.name = request.description;
    EmitSignal2(TheStatusSignals.fileDownloadStarted, TransferThreadId(), desc);

    const int targetKbps = _targetKbps.load();
    const int64_t timeout = TransferTimeoutSeconds(request.trackSize, targetKbps);
    ExportTrackClient client(this, request.songId, request.fileName, request.destinationFolder);
    client.setExpectedSize(request.trackSize);
    if (!request.downloadFolder.empty()) {
        client.setDownloadFolder(request.downloadFolder, request.downloadFolderHeight);
    }
    client.setWaiter([this](int seconds) { _timing->Wait(*this, seconds); });
    client.setLossWaiter(
        [this](int seconds, const ConnectionLoss& loss) { _timing->WaitForAnswer(*this, seconds, loss); });
    client.setRandomSource([this](int min, int max) { return _timing->Random(min, max); });
    // Every outcome is stored before the next track: a track whose state was not written would
    // stay downloading for good, or be downloaded a second time.
    DatabaseWriteRetry write(*this, *_timing, _database, DatabaseWriteKind::Download);
    const std::string track = "\"" + request.description + "\" (song id " + request.songId + ")";
    bool retry = false;
    if (client.Execute(static_cast<long>(std::min<int64_t>(timeout, LONG_MAX)), targetKbps, retry)) {
        PendingDownload pending = client.pending();
        const std::string hash = DownloadedFileHash(pending.pending);
        if (hash.empty()) {
            ZYN_TRACE(TRACE_ERROR, "Empty hash, could not save to prevent dupes.");
        }
        _targetKbps.store(TargetKbpsFromSpeed(client.downloadSpeed()));
        _retryDelay.store(DownloadWaits::StartSeconds());
        _wokenEarly = false;
        diskHasRoom();
        if (!keepTheOneThere(request, pending, hash, track, write)) {
            recordAndName(pending, hash, track, write);
        }
    } else if (MustShutdown()) {
        _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_QUEUED);
        EmitSignal1(TheStatusSignals.fileDownloadFinished, TransferThreadId());
        waitBeforeRetry(DownloadWaits::MaxSeconds());
    } else if (retry) {
        if (client.diskFull()) {
            diskFull(client.fullFolder(), client.folderProblem(), request.description);
        }
        if (write.Run("The return of the track " + track + " to the download queue", "the track's next attempt",
                      [&] { return _database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_QUEUED); })) {
            EmitSignal1(TheStatusSignals.fileDownloadFinished, TransferThreadId());
            // A full disk is looked at again within minutes, not hours.
            waitBeforeRetry(
                client.diskFull() ? static_cast<int>(DatabaseWriteRetry::kMaxSeconds) : DownloadWaits::MaxSeconds(),
                client.diskFull() ? std::nullopt : client.lostConnection());
        }
    } else {
        ZYN_TRACE(TRACE_ERROR, "Failed to download song id=%s", songId);
        write.Run("The failed state of the track " + track, "the download", [&] {
            FileDatabaseLock::Holder hold(_database->Lock());  // the counters, as above
            if (!_database->UpdateSongDownloadStatus(songId, DOWNLOAD_QUEUE_FAILED)) {
                return false;
            }
            storeCounters();
            return true;
        });
    }
    EmitSignal1(TheStatusSignals.fileDownloadFinished, TransferThreadId());
}

bool DownloadProcessor::foundInPlace(const DownloadRequest& request) {
    std::string place;
    FileDatabase::StoredTrackFile stored;
    const FileDatabase::StoredTrack known = _database->FindStoredTrack(request.songId.c_str(), place, stored);
    if (known == FileDatabase::StoredTrack::Unread) {
        // No answer: fetched, and a copy with the same bytes is dropped then.
        ZYN_TRACE(TRACE_DEBUG, "Whether the track with song id %s is stored already cannot be read now",
                  request.songId.c_str());
    }
    FileDatabase::StoredTrackFile now;
    if (known != FileDatabase::StoredTrack::Known || !IsPlaceOf(place, request) || !StoredFileOf(place, now) ||
        now.size != stored.size || now.modifiedNs != stored.modifiedNs) {
        return false;  // never stored, or moved, changed or deleted since: fetched to its place
    }
    ZYN_TRACE(TRACE_DEBUG, "The track with song id %s is in the download folder already: %s", request.songId.c_str(),
              place.c_str());
    bool cut = false;
    {
        std::lock_guard<std::mutex> hold(_foundMutex);
        const int64_t second = _timing->NowSeconds();
        if (_found.empty()) {
            _foundSince = second;
        }
        _found.push_back(request.songId);
        cut = second != _foundSince;
    }
    if (cut) {
        RecordFoundTracks();
    }
    return true;
}

bool DownloadProcessor::RecordFoundTracks() {
    std::unique_lock<std::mutex> one(_recordingFound, std::try_to_lock);
    if (!one.owns_lock()) {
        return false;  // another thread writes them now
    }
    std::vector<std::string> found;
    {
        std::lock_guard<std::mutex> hold(_foundMutex);
        found.swap(_found);
    }
    if (found.empty()) {
        return true;
    }
    // Written before they count: the counters move with the records, and the run's end (which
    // the queue asks only after this) never comes before them. Not written only when stopping:
    // their tracks stay downloading, and the next start queues them and finds them again.
    DatabaseWriteRetry write(*this, *_timing, _database, DatabaseWriteKind::Download);
    const bool recorded = write.Run("The downloaded state of " +
                                        StringUtils::CountOf(static_cast<long long>(found.size()), "track", "tracks") +
                                        " found in the download folder",
                                    "the download", [&] {
                                        FileDatabaseLock::Holder hold(_database->Lock());
                                        if (!_database->RecordFoundTracks(found)) {
                                            return false;
                                        }
                                        storeCounters();
                                        return true;
                                    });
    ZYN_TRACE(TRACE_DEBUG, "%s found in the download folder %s",
              StringUtils::CountOf(static_cast<long long>(found.size()), "track", "tracks").c_str(),
              recorded ? "recorded" : "left downloading (stopping)");
    return recorded;
}

bool DownloadProcessor::keepTheOneThere(const DownloadRequest& request, PendingDownload& pending,
                                        const std::string& hash, const std::string& track, DatabaseWriteRetry& write) {
    FileDatabase::StoredTrackFile downloaded;
    if (pending.final.empty() || !StoredFileOf(pending.pending, downloaded)) {
        return false;
    }
    // The forms of the name that were taken when the download chose its own.
    const std::string wanted = request.destinationFolder + "/" + request.fileName;
    std::string there;
    for (int n = 0; n < 1000 && there.empty(); ++n) {
        const std::string taken = DownloadFileClient::NumberedName(wanted, n);
        if (taken == pending.final) {
            return false;
        }
        FileDatabase::StoredTrackFile takenFile;
        if (StoredFileOf(taken, takenFile) && takenFile.size == downloaded.size && SameBytes(taken, pending.pending) &&
            !_database->IsStoredPlaceOfAnotherTrack(taken.c_str(), request.songId.c_str())) {
            there = taken;
        }
    }
    FileDatabase::StoredTrackFile file;
    if (there.empty() || !StoredFileOf(there, file)) {
        return false;
    }
    file.foundThere = true;
    pending.Discard();
    pending.Release();
    ZYN_TRACE(TRACE_INFO, "The downloaded track %s is in the download folder already as %s: the new copy was dropped",
              track.c_str(), there.c_str());
    write.Run("The downloaded state of the track " + track + " found at " + there, "the download's record", [&] {
        FileDatabaseLock::Holder hold(_database->Lock());
        if (!_database->RecordDownloaded(request.songId.c_str(), hash.c_str(), there.c_str(), &file)) {
            return false;
        }
        storeCounters();
        return true;
    });
    return true;
}

void DownloadProcessor::recordAndName(PendingDownload& pending, const std::string& hash, const std::string& track,
                                      DatabaseWriteRetry& write) {
    // The record, the file's final name and the counters the Download tab reads, under one hold of
    // the database: the scan meets the file under its name only once it is known as a download,
    // and the end of the run, which clears the list, comes neither between the record and the
    // counters (which move with every song, not only when the queue next looks whether the run is
    // over) nor before the file has its name.
    int named = 0;
    bool gone = false;
    const auto fileGone = [&] {
        struct stat info {};
        return lstat(pending.pending.c_str(), &info) != 0 && errno == ENOENT;
    };
    const auto recordNameAndCount = [&] {
        FileDatabaseLock::Holder hold(_database->Lock());
        // The folder may go (removed, or its disk unplugged) with the file in it while the record
        // waits: then nothing is left to record or name, and the track is downloaded again.
        if (!gone && fileGone()) {
            gone = true;
        }
        FileDatabase::StoredTrackFile file;  // as it is when it takes its name, which keeps both
        const bool known = StoredFileOf(pending.pending, file);
        if (!gone) {
            if (!_database->RecordDownloaded(pending.songId.c_str(), hash.c_str(), pending.final.c_str(),
                                             known ? &file : nullptr)) {
                return false;
            }
            named = pending.GiveFinalName();
            gone = named == ENOENT && fileGone();
        }
        if (gone) {
            return _database->UpdateSongDownloadStatus(pending.songId.c_str(), DOWNLOAD_QUEUE_QUEUED) &&
                   storeCounters();
        }
        storeCounters();
        return true;
    };
    if (!write.Run("The download of the track " + track + " to " + pending.final, "the download's record",
                   recordNameAndCount)) {
        // Stopped before the track was recorded: its file goes, so that no copy is left that the
        // library does not know as a download, and no second one comes beside it later.
        pending.Discard();
        pending.Release();
        if (TheConfig->GetDownloadMusic()) {
            ZYN_TRACE(TRACE_INFO,
                      "The download of the track %s stopped before it was recorded: its file was removed, and the "
                      "track is downloaded again when the download goes on (at the next start, or in a download "
                      "started anew)",
                      track.c_str());
        } else {
            ZYN_TRACE(TRACE_INFO,
                      "The download was cancelled before the track %s was recorded: its file was removed, and the "
                      "track is not downloaded",
                      track.c_str());
        }
        return;
    }
    // A file of another program took the chosen name in the moment before: the download takes the
    // next free one, recorded as a place of the download first.
    const ZynNativePath dataFolder(TheConfig->_databaseFolder);
    while (named == EEXIST) {
        const std::string taken = pending.final;
        if (!pending.ChooseAnotherFinalName()) {
            break;
        }
        if (!pending.WriteNote(dataFolder.str())) {
            break;  // the note of the name taken stays: the next start names the file
        }
        ZYN_TRACE(TRACE_INFO,
                  "Another program took the name %s of the downloaded track %s meanwhile: the download takes %s",
                  taken.c_str(), track.c_str(), pending.final.c_str());
        const auto placeAndName = [&] {
            FileDatabaseLock::Holder hold(_database->Lock());
            FileDatabase::StoredTrackFile file;
            const bool known = StoredFileOf(pending.pending, file);
            if (!_database->RecordDownloaded(pending.songId.c_str(), hash.c_str(), pending.final.c_str(),
                                             known ? &file : nullptr)) {
                return false;
            }
            named = pending.GiveFinalName();
            return true;
        };
        if (!write.Run("The place " + pending.final + " of the downloaded track " + track, "the download's record",
                       placeAndName)) {
            break;  // stopping: the next start gives the file its name
        }
    }
    waitForName(pending, named, gone, track, write);
    if (gone) {
        named = 0;
        pending.RemoveNote();
        ZYN_TRACE(TRACE_WARNING,
                  "The file of the downloaded track %s went before it took its name %s (the download folder was "
                  "removed or cannot be reached): the track is downloaded again",
                  track.c_str(), pending.final.c_str());
    } else if (named != 0) {
        ZYN_TRACE(TRACE_ERROR,
                  "The downloaded track %s could not take its name %s (%s); it waits as %s, and the next start "
                  "gives it its name",
                  track.c_str(), pending.final.c_str(), strerror(named), pending.pending.c_str());
    }
    pending.Release();
}

namespace {

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// Gives a recorded file its final name (its place recorded first where the record holds only the
// track's state; a name taken meanwhile gives the next free one, recorded the same way): 0, or the
// errno value that kept it under its pending name (EAGAIN: the place could not be recorded).
int NameRecordedFile(FileDatabase& database, PendingDownload& pending, const std::string& hash,
                     const std::string& dataFolder) {
    for (;;) {
        DatabaseFaultWatch watch;
        if (!hash.empty() && !database.AddAlreadyDownloaded(hash.c_str(), pending.final.c_str())) {
            return EAGAIN;
        }
        const int named = pending.GiveFinalName();
        if (named != EEXIST) {
            return named;
        }
        const std::string taken = pending.final;
        if (!hash.empty() && DownloadProcessor::DownloadedFileHash(taken) == hash) {
            // The track was downloaded again to that name since (its file waited here for a
            // start that could read the library): this copy is a second one.
            pending.Discard();
            ZYN_TRACE(TRACE_INFO, "The interrupted download %s is there already: its second copy %s was removed",
                      taken.c_str(), pending.pending.c_str());
            return 0;
        }
        if (!pending.ChooseAnotherFinalName() || !pending.WriteNote(dataFolder)) {
            return EEXIST;
        }
        ZYN_TRACE(TRACE_INFO, "Another file took the name %s of the download meanwhile: the download takes %s",
                  taken.c_str(), pending.final.c_str());
    }
}

void LeaveHidden(FileDatabase& database, PendingDownload& pending) {
    // A download the note names outside the download folder's own places whose audio is not
    // recorded there: its file is the program's only by the note's word, so it is left as it is.
    // A track counted as downloaded goes back to the queue, and the window says where the file is.
    DownloadQueueStatus status = DOWNLOAD_QUEUE_QUEUED;
    const bool listed = database.ListedDownloadStatus(pending.songId.c_str(), status);
    const bool counted = listed && status == DOWNLOAD_QUEUE_DOWNLOADED;
    const bool requeued = counted && database.UpdateSongDownloadStatus(pending.songId.c_str(), DOWNLOAD_QUEUE_QUEUED);
    ZYN_TRACE(TRACE_WARNING,
              "The note %s names a download whose file %s the program cannot tell as its own (the download folder "
              "was changed since, or a link leads to it, and its audio is not recorded at %s): the note was removed "
              "and the file left as it is, under its hidden name%s",
              pending.note.c_str(), pending.pending.c_str(), pending.final.c_str(),
              requeued  ? "; its track goes back to the download queue"
              : counted ? "; its track stays counted as downloaded, since the list could not be written"
                        : "");
    if (counted || !listed) {
        TheConfig->AddDownloadLeftHidden(pending.pending);
    }
    pending.RemoveNote();
}

}  // namespace

void DownloadProcessor::waitForName(PendingDownload& pending, int& named, bool& gone, const std::string& track,
                                    DatabaseWriteRetry& write, bool counted) {
    // A recorded file that cannot take its name (its folder read-only, or out of reach for a while)
    // holds the download back as its folder would, said in the window, and takes its name once it
    // can; the run does not end meanwhile, and the track does not count as downloaded.
    ConfigManager::DownloadFolderProblem problem;
    const bool waits = !gone && named != 0 && named != EEXIST && DownloadFileClient::FolderProblemOf(named, problem);
    if (waits && !counted) {
        ++_namesWaiting;
        storeCounters();
    }
    if (waits) {
        const size_t slash = pending.final.rfind('/');
        const std::string folder = pending.final.substr(0, std::max<size_t>(slash, 1));
        const std::string name = pending.final.substr(slash + 1);
        while (named != 0 && DownloadFileClient::FolderProblemOf(named, problem) && !MustShutdown()) {
            struct stat info {};
            if (lstat(pending.pending.c_str(), &info) != 0 && errno == ENOENT) {
                gone = true;  // the folder went with the file: the track is downloaded again
                break;
            }
            diskFull(folder, problem, name);
            waitBeforeRetry(static_cast<int>(DatabaseWriteRetry::kMaxSeconds));
            if (!MustShutdown()) {
                named = pending.GiveFinalName();
            }
        }
    }
    if (waits && gone) {
        write.Run("The return of the track " + track + " to the download queue", "the track's next attempt", [&] {
            FileDatabaseLock::Holder hold(_database->Lock());
            return _database->UpdateSongDownloadStatus(pending.songId.c_str(), DOWNLOAD_QUEUE_QUEUED);
        });
    } else if (waits && named == 0) {
        diskHasRoom();
    }
    if (waits || counted) {
        --_namesWaiting;
        storeCounters();
    }
}

void DownloadProcessor::WaitForNames(std::vector<std::unique_ptr<NameRecordedDownload>> files) {
    for (std::unique_ptr<NameRecordedDownload>& file : files) {
        ++_namesWaiting;  // from now on: the run does not end before the file has its name
        storeCounters();
        QueueTask(std::move(file), true, true);
    }
}

void DownloadProcessor::nameRecordedDownload(NameRecordedDownload& file) {
    PendingDownload& pending = file.pending;
    const std::string track = "with song id " + pending.songId;
    DatabaseWriteRetry write(*this, *_timing, _database, DatabaseWriteKind::Download);
    int named = MustShutdown() ? EAGAIN : pending.GiveFinalName();
    bool gone = false;
    waitForName(pending, named, gone, track, write, true);
    if (named == EEXIST) {
        // Another file took its name meanwhile: the next free one, recorded as a further place.
        named = NameRecordedFile(*_database, pending, file.hash, ZynNativePath(TheConfig->_databaseFolder).str());
    }
    if (gone) {
        pending.RemoveNote();
        ZYN_TRACE(TRACE_WARNING,
                  "The file of the downloaded track %s went before it took its name %s (the download folder was "
                  "removed or cannot be reached): the track is downloaded again",
                  track.c_str(), pending.final.c_str());
    } else if (named == 0) {
        ZYN_TRACE(TRACE_INFO, "The download %s, interrupted once it was recorded, has its name", pending.final.c_str());
    } else {
        ZYN_TRACE(TRACE_WARNING,
                  "The recorded download %s could not take its name (%s); it waits as %s until the next "
                  "start",
                  pending.final.c_str(), strerror(named), pending.pending.c_str());
        TheConfig->AddDownloadLeftHidden(pending.pending);
    }
    pending.Release();
}

int DownloadProcessor::FinishInterruptedDownloads(FileDatabase& database, const ZynFilePath& dataFolder,
                                                  std::vector<std::unique_ptr<NameRecordedDownload>>* namesWaiting) {
    int handled = 0;
    ZynUtf8String downloadPath;
    TheConfig->GetDownloadPath(downloadPath);
    const std::string downloadFolder = WithoutTrailingSlash(downloadPath.str());
    for (PendingDownload& pending : PendingDownload::LeftInFolder(dataFolder)) {
        ++handled;
        // The folder the download was handed out for: the one the note names (the download folder
        // may have been changed since), else the one set now.
        const std::string noteFolder =
            pending.downloadFolder.empty() ? downloadFolder : WithoutTrailingSlash(pending.downloadFolder);
        // Only what a download of this program leaves is touched: a note naming anything else (a
        // file elsewhere, a relative path, a path through "..", a name not of the pending form) goes,
        // and the files it names stay as they are.
        std::string why;
        bool throughLink = false;
        if (!pending.IsOwnForm(noteFolder, why, &throughLink)) {
            ZYN_TRACE(TRACE_WARNING,
                      "The note %s of an interrupted download was removed and the files it names were left alone: "
                      "%s (pending file %s, final name %s)",
                      pending.note.c_str(), why.c_str(), pending.pending.c_str(), pending.final.c_str());
            pending.RemoveNote();
            continue;
        }
        struct stat info {};
        if (lstat(pending.pending.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            // Named before the kill, or never moved into its folder: only the note is left.
            pending.RemoveNote();
            continue;
        }
        const std::string hash = DownloadedFileHash(pending.pending);
        // In the download folder set now, reached without a link, the note's form shows the file as
        // the program's. Elsewhere (a folder changed since, a link the person made inside it) only
        // the record of that very audio at that very place does: without it nothing is touched.
        const bool ownPlace = noteFolder == downloadFolder && !throughLink;
        const FileDatabase::DownloadRecord record =
            ownPlace ? database.IsDownloadRecorded(pending.songId.c_str(), hash.c_str(), pending.final.c_str())
                     : database.IsDownloadStoredAt(hash.c_str(), pending.final.c_str());
        if (record == FileDatabase::DownloadRecord::Unread) {
            // No answer: the file and its note wait for a start that can read the library.
            ZYN_TRACE(TRACE_WARNING,
                      "The library database cannot be read now: whether the interrupted download of the track with "
                      "song id %s was recorded is not known, so its file waits as %s until the next start",
                      pending.songId.c_str(), pending.pending.c_str());
            continue;
        }
        if (record == FileDatabase::DownloadRecord::NotRecorded && ownPlace) {
            pending.Discard();
            ZYN_TRACE(TRACE_INFO,
                      "The download of the track with song id %s was interrupted before it was recorded: its file %s "
                      "was removed, and the track is downloaded again if its download goes on",
                      pending.songId.c_str(), pending.pending.c_str());
            continue;
        }
        if (record == FileDatabase::DownloadRecord::NotRecorded) {
            LeaveHidden(database, pending);
            continue;
        }
        if (record == FileDatabase::DownloadRecord::NotKnown) {
            // Its audio gives no hash and its run's list is gone: whether it was recorded cannot be
            // told, so nothing is removed on a guess; it is kept, under its name.
            ZYN_TRACE(TRACE_WARNING,
                      "The interrupted download %s gives no audio hash and its download list is gone, so whether it "
                      "was recorded is not known: the file is kept and takes its name",
                      pending.pending.c_str());
        }
        const int named = NameRecordedFile(database, pending, hash, ZynNativePath(dataFolder).str());
        ConfigManager::DownloadFolderProblem problem;
        DownloadQueueStatus status = DOWNLOAD_QUEUE_QUEUED;
        if (named != 0 && namesWaiting != nullptr && DownloadFileClient::FolderProblemOf(named, problem) &&
            database.ListedDownloadStatus(pending.songId.c_str(), status) && status == DOWNLOAD_QUEUE_DOWNLOADED) {
            // The run goes on: it waits for the folder and names the file, as it does for one of
            // its own downloads, and counts the track as downloaded only then.
            ZYN_TRACE(TRACE_WARNING,
                      "The recorded download %s cannot take its name now (%s): it waits as %s, and the download "
                      "goes on once its folder lets it take its name",
                      pending.final.c_str(), strerror(named), pending.pending.c_str());
            auto file = std::make_unique<NameRecordedDownload>();
            file->pending = pending;
            file->hash = hash;
            namesWaiting->push_back(std::move(file));
            continue;
        }
        pending.Release();
        if (named == 0) {
            ZYN_TRACE(TRACE_INFO, "The download %s, interrupted once it was recorded, has its name",
                      pending.final.c_str());
        } else {
            ZYN_TRACE(TRACE_WARNING,
                      "The recorded download %s could not take its name now (%s); it waits as %s until the next start",
                      pending.final.c_str(), strerror(named), pending.pending.c_str());
            TheConfig->AddDownloadLeftHidden(pending.pending);
        }
    }
    return handled;
}

void DownloadProcessor::diskFull(const std::string& folder, ConfigManager::DownloadFolderProblem problem,
                                 const std::string& description) {
    TheConfig->SetDownloadFolderProblem(problem);
    TheConfig->SetDownloadDiskFullFolder(folder);
    const char* why = problem == ConfigManager::DOWNLOAD_FOLDER_FULL ? "its disk is full (no space left on device)"
                      : problem == ConfigManager::DOWNLOAD_FOLDER_READ_ONLY
                          ? "it cannot be written (read-only, or no permission)"
                          : "it cannot be reached (gone, or its disk unplugged)";
    const int kind = static_cast<int>(problem);
    const int was = _heldBack.exchange(kind);
    const int64_t now = _timing->NowSeconds();
    if (was != kind) {
        // The Download tab says meanwhile why the downloads wait, and room made (or the folder back)
        // mends it: no fault to act on until it has lasted.
        _heldBackSince = now;
        _lastingSaid = false;
        ZYN_TRACE(TRACE_WARNING,
                  "Downloads wait: the folder <%s> cannot take them, %s. \"%s\" and the tracks after it are "
                  "downloaded once it can; nothing is lost",
                  folder.c_str(), why, description.c_str());
    } else if (now - _heldBackSince >= kLastingFaultSeconds && !_lastingSaid.exchange(true)) {
        ZYN_TRACE(TRACE_ERROR,
                  "Downloads have waited %lld seconds: the folder <%s> still cannot take them, %s. They go on once "
                  "it can",
                  static_cast<long long>(now - _heldBackSince), folder.c_str(), why);
    } else {
        ZYN_TRACE(TRACE_DEBUG, "The folder <%s> still holds the downloads back: %s", folder.c_str(), why);
    }
}

void DownloadProcessor::diskHasRoom() {
    const int was = _heldBack.exchange(kNotHeldBack);
    if (was != kNotHeldBack) {
        TheConfig->SetDownloadDiskFullFolder(std::string());
        ZYN_TRACE(TRACE_INFO, "%s",
                  was == static_cast<int>(ConfigManager::DOWNLOAD_FOLDER_FULL)
                      ? "There is room on the disk again: downloads go on"
                      : "The download folder can be written again: downloads go on");
    }
}

void DownloadProcessor::waitBeforeRetry(int cap, const std::optional<ConnectionLoss>& loss) {
    const int delay = DownloadWaits::Jittered(*_timing, std::min(_retryDelay.load(), cap));
    _retryDelay.store(delay);
    ZYN_TRACE(TRACE_DEBUG, "Waiting %s until retrying", StringUtils::CountOf(delay, "second", "seconds").c_str());
    // One early wake per step of the back-off (ConnectionWakes::AnsweredSince).
    if (loss && !_wokenEarly) {
        _timing->WaitForAnswer(*this, delay, *loss);
        _wokenEarly = ConnectionWakes::AnsweredSince(*loss);
    } else {
        _timing->Wait(*this, delay);
        _wokenEarly = false;
    }
    _retryDelay.store(DownloadWaits::Doubled(delay, cap));
}
