#include "engine/PersistentDownloadQueueProcessor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Trace.h"
#include "base/ZynPathUtils.h"
#include "config/ConfigManager.h"
#include "config/DownloadRunState.h"
#include "download.pb.h"
#include "engine/DownloadProcessor.h"
#include "engine/DownloadTasks.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/database/FileDatabase.h"
#include "service/DownloadFileClient.h"

using wireless_mobiro_brisko::DownloadTrackInfo;

namespace {

const char kProcessTask[] = "PersistentDownloadQueueProcessor::ProcessTask()";

// Cuts UTF-8 text to at most the given bytes without splitting a character.
void CutAtCharacter(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return;
    }
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

// A tag made fit to be one file or folder name; empty when nothing usable is left.
std::string NameComponent(const std::string& tag) {
    ZynUtf8String sanitised;
    ZynPathUtils::SanitizeFileName(ZynUtf8String(tag), sanitised);
    std::string component = sanitised.isValid() ? sanitised.str() : std::string();
    CutAtCharacter(component, PersistentDownloadQueueProcessor::kMaxComponentBytes);
    return component;
}

void AppendComponent(std::string& folder, const std::string& component) {
    if (component.empty()) {
        return;
    }
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    folder += component;
}

}  // namespace

int PersistentDownloadQueueProcessor::takeDownloadFolder(const std::string& folder) {
    // The download folder is made as a run begins (or first uses a folder set in its place), never
    // again while it runs, nor at a later start or run once a run made it: one that went (removed,
    // or its disk unplugged, which leaves a bare mount point higher up) is waited for as it stood
    // then, said on the Download tab, and never made anew where the person's disk is not.
    const int made = download_run::FolderMadeHeight(*TheConfig, folder);
    const int now = DownloadFileClient::MountHeight(folder);
    if (made >= 0 && (now < 0 || now > made)) {
        ZYN_TRACE(TRACE_WARNING,
                  "%s: the download folder %s is not there as a download made it (%s): it is not made anew, and the "
                  "download waits for it",
                  kProcessTask, folder.c_str(),
                  now < 0 ? "it is gone" : "its disk's mount point now lies higher up: the disk was unplugged");
        return made;
    }
    const int height = DownloadFileClient::MakeDownloadFolder(folder);
    if (height < 0) {
        ZYN_TRACE(TRACE_DEBUG, "%s: the download folder %s cannot be made now (%s)", kProcessTask, folder.c_str(),
                  strerror(errno));
    } else if (height != made) {
        download_run::RememberFolderMade(*TheConfig, folder, height);
        TheConfig->_prefs->Flush();
    }
    return height;
}

PersistentDownloadQueueProcessor::PersistentDownloadQueueProcessor(FileDatabase* database, DownloadProcessor* download)
    : ProcessorWithTaskQueue("PersistentDownloadQueueProcessor", 1, 4096), _database(database), _download(download) {}

PersistentDownloadQueueProcessor::~PersistentDownloadQueueProcessor() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

bool PersistentDownloadQueueProcessor::DescribeDownload(const DownloadTrackInfo& track,
                                                        const std::string& downloadFolder, DownloadRequest& request) {
    if (downloadFolder.empty() || downloadFolder[0] != '/') {
        ZYN_TRACE(TRACE_ERROR, "%s: The download folder is not set: songId=%s", kProcessTask, track.id().c_str());
        return false;
    }
    const std::string title = track.has_title() ? NameComponent(track.title()) : std::string();
    if (title.empty()) {
        ZYN_TRACE(TRACE_ERROR, "%s: Missing song title: songId=%s", kProcessTask, track.id().c_str());
        return false;
    }
    std::string folder = downloadFolder;
    std::string artist = track.has_album_artist() ? NameComponent(track.album_artist()) : std::string();
    if (artist.empty() && track.has_artist()) {
        artist = NameComponent(track.artist());
    }
    AppendComponent(folder, artist);
    if (track.has_album()) {
        AppendComponent(folder, NameComponent(track.album()));
    }

    std::string stem;
    if (track.track_number() > 0) {
        char number[20];
        std::snprintf(number, sizeof number, "%02d ", static_cast<int>(track.track_number()));
        stem = number;
    }
    stem += title;
    CutAtCharacter(stem, kMaxComponentBytes);

    request.songId = track.id();
    request.destinationFolder = folder;
    request.description = stem;
    request.fileName = stem + ".mp3";
    request.trackSize = track.track_size();
    return true;
}

void PersistentDownloadQueueProcessor::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    if (dynamic_cast<PersistentDownloadQueueRequest*>(task) == nullptr) {
        TRACE_ASSERT(dynamic_cast<PersistentDownloadQueueRequest*>(task) != nullptr);
        return;
    }
    serveQueue();
}

int PersistentDownloadQueueProcessor::NextHandover(int last, int64_t secondsSinceLast) {
    if (last <= 0 || secondsSinceLast < 0 || secondsSinceLast > 1) {
        return FileDatabaseDownloads::kHandover;
    }
    return std::min(last * 2, kLargestHandover);
}

void PersistentDownloadQueueProcessor::serveQueue() {
    // Every write of the loop is stored before the loop goes on: a handover that was not written
    // would hand the same tracks out again, a run whose list was not cleared would not be over.
    DatabaseWriteRetry write(*this, *_timing, _database, DatabaseWriteKind::Download);
    if (!TheConfig->GetDownloadMusic()) {
        // No run is under way (a cancelled one, or one that ended before this request came): its
        // list is not served, so that no run ends twice.
        ZYN_TRACE(TRACE_DEBUG, "%s: no download under way, the queue is not served", kProcessTask);
        return;
    }
    // Tracks a run left downloading (a cancelled one, or one stopped by a shutdown) are queued again
    // before this processor hands out its first track: its download processor is as new as it is, so
    // none of them is under way. A list whose reset is not stored is not served: its tracks would
    // stay downloading, and the run would never end. A run that took over a cancelled run's list
    // queues again its stored and failed tracks too: it counts them as its own, each found in its
    // place or fetched, and says what was there.
    if (!_downloadingReset) {
        const bool takenOver = download_run::GetListTakenOver(*TheConfig);
        if (!write.Run(takenOver ? "The tracks of the cancelled download's list, queued again for this one"
                                 : "The return of the tracks left downloading to the download queue",
                       "the download",
                       [&] {
                           return takenOver ? _database->RequeueSongsToDownload()
                                            : _database->ResetSongsDownloading();
                       })) {
            return;
        }
        if (takenOver) {
            download_run::SetListTakenOver(*TheConfig, false);
            TheConfig->_prefs->Flush();
        }
        _downloadingReset = true;
    }
    while (!MustShutdown()) {
        std::vector<std::unique_ptr<DownloadTrackInfo>> batch;
        const int64_t now = _timing->NowSeconds();
        const int size = NextHandover(_handover, now - _handoverAt);
        if (!write.Run("The handover of queued tracks to the download", "the download",
                       [&] { return _database->GetSongsToDownload(batch, size); })) {
            return;
        }
        if (batch.empty()) {
            // The tracks found in their place that wait for their cut are recorded first: until
            // then they are downloading, and the run is not over.
            _download->RecordFoundTracks();
            if (!TheConfig->GetExportMusic() && !_download->NamesWaiting() && _database->IsDoneWithDownloads()) {
                // The counters the run ends on are those of its list, stored before the list goes:
                // once it is cleared, nothing counts from it again.
                if (!write.Run("The end of the finished download (its list is cleared)", "the end of the download",
                               [&] {
                                   FileDatabaseLock::Holder hold(_database->Lock());
                                   return _database->StoreDownloadCounters() && _database->ClearSongsToDownload();
                               })) {
                    return;  // DownloadMusic stays on: the next start ends the run
                }
                TheConfig->SetDownloadMusic(false);
                TheConfig->_prefs->Flush();  // the counters the run ended on, held back until now
                ZYN_TRACE(TRACE_INFO, "%s: Finished with the download", kProcessTask);
                return;
            }
            // The next look comes within kPollSeconds, and a second after the download threads
            // have finished what they were handed: a run whose songs were all found in place ends
            // as soon as their records are written, not a poll later.
            for (int waited = 0; waited < kPollSeconds; ++waited) {
                if (_timing->Wait(*this, 1)) {
                    return;
                }
                if (_download->GetUnfinishedTaskCount() == 0) {
                    break;
                }
            }
            continue;
        }
        _handover = size;
        _handoverAt = now;
        ZynUtf8String downloadPath;
        TheConfig->GetDownloadPath(downloadPath);
        std::string downloadFolder = downloadPath.str();
        while (downloadFolder.size() > 1 && downloadFolder.back() == '/') {
            downloadFolder.pop_back();
        }
        if (downloadFolder != _madeFolder || _madeFolderHeight < 0) {
            _madeFolder = downloadFolder;
            _madeFolderHeight = downloadFolder.empty() ? -1 : takeDownloadFolder(downloadFolder);
        }
        for (const auto& track : batch) {
            if (MustShutdown()) {
                // The rest stays marked downloading; the next start queues it again.
                return;
            }
            auto request = std::make_unique<DownloadRequest>();
            request->downloadFolder = _madeFolder;
            request->downloadFolderHeight = _madeFolderHeight;
            if (!DescribeDownload(*track, downloadFolder, *request)) {
                const std::string id = track->id();
                if (!write.Run("The failed state of the track " + id, "the download", [&] {
                        return _database->UpdateSongDownloadStatus(id.c_str(), DOWNLOAD_QUEUE_FAILED);
                    })) {
                    return;
                }
                continue;
            }
            _download->QueueTask(std::move(request), true, false);
        }
    }
}
