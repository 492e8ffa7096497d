// Serves the persistent download queue: takes queued tracks in batches, works out where each goes
// below the download folder and hands it to the download processor, until the export is done and
// every track was downloaded or failed; then it clears DownloadMusic and the queue. Tracks left
// downloading by the last run are queued again before the processor serves its first run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/EngineTiming.h"
#include "base/ProcessorWithTaskQueue.h"

class DownloadProcessor;
class DownloadRequest;
class FileDatabase;

namespace wireless_mobiro_brisko {
class DownloadTrackInfo;
}

class PersistentDownloadQueueProcessor : public ProcessorWithTaskQueue {
public:
    // The longest folder or file-name stem made from a track's tags, in bytes.
    static constexpr size_t kMaxComponentBytes = 200;
    // Seconds between looks at a queue that has nothing to hand over yet, at most (a look comes a
    // second after the download threads have finished what they were handed).
    static constexpr int kPollSeconds = 3;
    // A handover of queued tracks comes within a second of the last one when the download threads
    // go through them fast (songs found in their place): each such handover takes twice as many
    // tracks as the last, up to kLargestHandover, so that a run of many found songs writes a
    // handover about once a second, not one every 1,024 songs. A slower one takes the first size.
    static constexpr int kLargestHandover = 16384;
    static int NextHandover(int last, int64_t secondsSinceLast);

    PersistentDownloadQueueProcessor(FileDatabase* database, DownloadProcessor* download);
    ~PersistentDownloadQueueProcessor() override;

    // Serves a PersistentDownloadQueueRequest: the queue loop.
    void ProcessTask(TaskState* task) override;

    // The waits (the real ones by default). Set before the processor starts.
    void SetTiming(std::shared_ptr<EngineTiming> timing) { _timing = std::move(timing); }

    // Where a queued track is stored: the download folder, then the album artist (else the artist)
    // and the album as folders, and "NN Title.mp3" ("NN " only for a track number above 0), every
    // part sanitised and cut to kMaxComponentBytes; parts empty after sanitising are left out.
    // False, with its log line, for a track without a usable title or download folder.
    static bool DescribeDownload(const wireless_mobiro_brisko::DownloadTrackInfo& track,
                                 const std::string& downloadFolder, DownloadRequest& request);

private:
    void serveQueue();
    // The download folder as this run takes it: made (and remembered) where no run made it or it
    // stands as one did; a folder a run made that is gone, or whose mount point lies higher up
    // now, is not made. Its mount height for the run's downloads, or -1 when it cannot be made.
    int takeDownloadFolder(const std::string& folder);

    FileDatabase* _database;
    DownloadProcessor* _download;
    std::shared_ptr<EngineTiming> _timing = EngineTiming::Real();
    // The tracks left downloading were queued again (on the processor's one thread only).
    bool _downloadingReset = false;
    // The download folder this run made, and its mount height then (-1: not made yet); a folder
    // set in its place is made at its first batch, the same one never again (on this thread only).
    std::string _madeFolder;
    int _madeFolderHeight = -1;
    // The last handover's size and time (on this thread only).
    int _handover = 0;
    int64_t _handoverAt = 0;
};
