// Task records of the download processors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/ProcessorWithTaskQueue.h"
#include "service/PendingDownload.h"

// One export run: the list of tracks to download, page by page, into the download queue.
class ExportTrackIdsRequest : public ProcessorWithTaskQueue::TaskState {
public:
    // A run the user started (the start-download signal's two flags).
    ExportTrackIdsRequest(bool purchasesOnly, bool incremental)
        : purchasesOnly(purchasesOnly), incremental(incremental) {}

    // The run that was in progress at the last shutdown, to be resumed from where it started: its
    // kind and position come from the "in progress" preferences when it is served.
    static std::unique_ptr<ExportTrackIdsRequest> Resumed() {
        auto request = std::make_unique<ExportTrackIdsRequest>(false, false);
        request->resumed = true;
        return request;
    }

    bool purchasesOnly;
    bool incremental;
    bool resumed = false;
};

// Serve the download queue until every queued track was downloaded or failed.
class PersistentDownloadQueueRequest : public ProcessorWithTaskQueue::TaskState {};

// A recorded download the start-up repair could not give its name (its folder read-only, or out of
// reach): the download processor waits for the folder and names it, and the run does not end
// meanwhile.
class NameRecordedDownload : public ProcessorWithTaskQueue::TaskState {
public:
    PendingDownload pending;
    std::string hash;  // the audio hash of the file, recorded with its place
};

// One track to download.
class DownloadRequest : public ProcessorWithTaskQueue::TaskState {
public:
    std::string songId;
    std::string fileName;           // one path component, ending in ".mp3"
    std::string destinationFolder;  // UTF-8
    std::string description;        // the file name without ".mp3"
    int64_t trackSize = 0;          // bytes
    // The download folder the destination folder lies in, as the run made it, and its mount height
    // then (DownloadFileClient::MountHeight; -1: it could not be made). Empty: not checked.
    std::string downloadFolder;
    int downloadFolderHeight = -1;
};
