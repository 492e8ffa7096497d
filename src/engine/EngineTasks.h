// Task records that the engine's processors hand to one another.
#pragma once

#include <memory>
#include <string>

#include "base/ProcessorWithTaskQueue.h"
#include "config/XFile.h"
#include "upload.pb.h"

// One library revision whose metadata (or music) is to be uploaded.
class MusicRevisionUploadRequest : public ProcessorWithTaskQueue::TaskState {
public:
    explicit MusicRevisionUploadRequest(int revision) : revision(revision) {}
    int revision;
};

// One sample challenge of the service, to be answered with a short cut of the track.
class SampleUploadRequest : public ProcessorWithTaskQueue::TaskState {
public:
    SampleUploadRequest(std::string computerName, const wireless_mobiro_brisko::SignedChallengeInfo& challenge,
                        int revision)
        : computerName(std::move(computerName)), challenge(challenge), revision(revision) {}
    std::string computerName;
    wireless_mobiro_brisko::SignedChallengeInfo challenge;
    int revision;
};

// Where the metadata upload hands its sample challenges: queues them (waiting while full) and
// tells how many are queued or in progress.
class SampleUploadQueue {
public:
    virtual ~SampleUploadQueue() = default;
    // True when the request was taken (the count went up); false when it was refused (and deleted).
    virtual bool QueueSample(std::unique_ptr<SampleUploadRequest> request) = 0;
    virtual int GetOutstandingSampleCount() = 0;
    // How many samples so far ended without their answer stored in the library database (it
    // could not be written): their revision is not complete.
    virtual int GetUnstoredAnswerCount() { return 0; }
};

// One music upload: the file (owned), the resumable session's URLs (empty for a new session), the
// delay before a retry, and whether the service is told not to rematch the track.
class MusicUploadRequest : public ProcessorWithTaskQueue::TaskState {
public:
    MusicUploadRequest(std::unique_ptr<XFile> file, std::string sessionUrl, std::string uploadUrl,
                       int retryDelaySeconds, bool force)
        : file(std::move(file)),
          sessionUrl(std::move(sessionUrl)),
          uploadUrl(std::move(uploadUrl)),
          retryDelaySeconds(retryDelaySeconds),
          force(force) {}
    std::unique_ptr<XFile> file;
    std::string sessionUrl;
    std::string uploadUrl;
    int retryDelaySeconds;
    bool force;
    // The wait before this attempt, begun for a lost connection, ended at an answer of the service:
    // should this attempt lose its connection too, its next wait runs whole.
    bool wokenEarly = false;
};
