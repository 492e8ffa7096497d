// Uploads the audio of one queued file per task with the resumable-upload client: waits out the
// server's upload pause, opens the file's stream with its upload metadata and album art, resumes
// a remembered session or starts a new one, sends the audio and turns the outcome into queue and
// database actions (done, retried later with a doubled delay, metadata wanted again, or failed).
// It decides when an upload asks the service to notify the user's devices, reports progress
// through the status signals and tells the service when uploading has stopped.
//
// Built by the server processor as
//     new ServerProcessorMusicUpload(database, uploadState, ServerConfig.MusicUploadThreads)
// and fed MusicUploadRequests, each queued with QueueTaskCounted (the pending count tells others
// whether uploads are busy).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/PThreadUtils.h"
#include "engine/AlbumArtUrlCache.h"
#include "engine/EngineTasks.h"
#include "engine/ServerProcessorProtobufUpload.h"
#include "service/PeltaClient.h"

class FileDatabaseUploads;

class ServerProcessorMusicUpload : public ServerProcessorProtobufUpload {
public:
    static constexpr int kQueueLimit = 4096;
    // Fewer waiting uploads than this always ask the service to notify the devices.
    static constexpr int kTickleBelowWaiting = 10;
    static constexpr double kMinimumSpeedBytesPerSecond = 8192;
    static constexpr long kMinimumTimeoutSeconds = 60;

    // uploadState may be null (no STOPPED is sent then). The timing is the one of every wait, of the
    // tickle clock and of the retry jitter.
    ServerProcessorMusicUpload(FileDatabaseUploads* database, ServerProcessorProtobufUpload* uploadState, int threads,
                               std::shared_ptr<EngineTiming> timing = EngineTiming::Real());
    ~ServerProcessorMusicUpload() override;

    // Serves a MusicUploadRequest; always ends with DecrementCount (and STOPPED at 0 pending).
    void ProcessTask(TaskState* task) override;

    // Seconds for a whole PUT of that many bytes at the measured speed (at least 60); 0, no limit,
    // when the size is not known.
    long calculateTransferTimeout(int64_t size);
    // The upload speed that later time-outs are computed from.
    void recordUploadSpeed(double bytesPerSecond);

    // What the upload step's outcome means for the file: true when the same upload goes on. size
    // is the stream's size (its estimate for a transcoding).
    bool HandleUploadResult(const std::string& path, int64_t size, PeltaClient& client, MusicUploadRequest& request,
                            UploadState state);

    AlbumArtUrlCache& albumArtCache() { return _albumArtCache; }
    int tickleInterval();
    int64_t nextTickleTime();

protected:
    bool handleProtobufResponse(const char* body, size_t length, int context) override;

private:
    // Makes the next upload tickle when an upload that tickled did not complete.
    class TickleDeviceNow {
    public:
        explicit TickleDeviceNow(ServerProcessorMusicUpload& processor) : _processor(processor) {}
        ~TickleDeviceNow();
        void Arm() { _armed = true; }
        void Disarm() { _armed = false; }

    private:
        ServerProcessorMusicUpload& _processor;
        bool _armed = false;
    };

    // A song is uploaded by one thread at a time, and only while it waits for its upload: the same
    // file may be queued twice (by the status check and by its revision), copies of one song (one
    // audio hash) are one upload, and an earlier request may have uploaded it already. False when
    // the request is to be dropped.
    bool claim(const XFile& file);
    // Gives the song up, when this thread holds it (a retry gives it up before it is queued).
    void release(const std::string& song);
    class Claim;
    // What the copies of one song share: the audio hash, or the file alone when it has none.
    static std::string SongKey(const XFile& file);

    void processMusicUploadRequest(MusicUploadRequest& request);
    // The file of the request is not where it was found: another copy of its audio that is takes
    // its place in the request (true, with its path), else the song is left waiting (false).
    bool takeCopyInPlace(MusicUploadRequest& request, ZynFilePath& path);
    void processPeltaUpload(MusicUploadRequest& request, const ZynFilePath& path);
    // True when this upload asks for the devices' notification (the guard is armed then).
    bool tickleDecision(const std::string& path, TickleDeviceNow& guard);
    bool requeueUpload(const std::string& path, int64_t size, PeltaClient& client, MusicUploadRequest& request,
                       UploadState state);
    // Runs a write of the upload's outcome, tried again while the library database cannot be
    // written; false when it was not stored (the program stops, or the database refused it). `what`
    // names the write in the log ("the end of the upload of <path>"). A refusal is logged as an
    // ERROR starting with `failure`; a stop is no fault: the retry has said what waits for the next
    // start.
    bool storeOutcome(const std::string& what, const std::string& path, const char* failure,
                      const std::function<bool()>& write);
    void removeFromUpload(const XFile& file, XFileUploadStatus status, const std::string& path);
    void sendStopped();

    FileDatabaseUploads* _database;
    ServerProcessorProtobufUpload* _uploadState;
    AlbumArtUrlCache _albumArtCache;
    PThreadMutex _speedMutex;
    double _uploadSpeed = 0;
    PThreadMutex _tickleMutex;
    int _tickleInterval;
    int64_t _nextTickleTime;
    PThreadMutex _claimMutex;
    std::map<std::string, unsigned long> _claims;  // audio hash, the transfer thread that uploads it
};
