// Task records of the download processors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/ProcessorWithTaskQueue.h"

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
