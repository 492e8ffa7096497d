// Uploads the metadata of one library revision per task: its tracks, else its playlists, else its
// playlist entries. Records per track what the service answered, has the challenged samples sent
// and waits for them, marks the revision uploaded and announces it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EngineTasks.h"
#include "engine/ServerProcessorProtobufUpload.h"

class FileDatabaseUploads;

class ServerProcessorUploadRequests : public ServerProcessorProtobufUpload {
public:
    static constexpr int kSamplePollSeconds = 2;

    // The sample queue, the upload-state processor and the music-upload processor may be null
    // (nothing is queued to them then).
    ServerProcessorUploadRequests(FileDatabaseUploads* database, SampleUploadQueue* samples,
                                  ServerProcessorProtobufUpload* uploadState,
                                  ServerProcessorProtobufUpload* musicUpload, int maxPendingQueue = 4096);
    ~ServerProcessorUploadRequests() override;

    // Serves a MusicRevisionUploadRequest; always ends with DecrementCount. With nothing left to
    // send, the songs listed for the revisions sent go into the hash index (SongHashListing).
    void ProcessTask(TaskState* task) override;

protected:
    bool handleProtobufResponse(const char* body, size_t length, int context) override;

private:
    // Serves one revision; always ends with DecrementCount.
    void sendRevision(int revision);
    // Sends one request of the revision and reports whether its reply was handled to the end.
    bool send(const std::string& url, std::unique_ptr<google::protobuf::MessageLite> message, int revision,
              wireless_mobiro_brisko::UploadResponse_ResponseType expected);
    // Sends the deletions, then the creations, of one kind of playlist change, each finished by
    // `finish`; true when every request that went out was answered (a shutdown sends no more).
    template <typename Request, typename Size, typename Finish>
    bool sendDeletionsThenCreations(const Request& deletions, const Request& creations, Size size, Finish finish,
                                    const std::string& url,
                                    wireless_mobiro_brisko::UploadResponse_ResponseType expected, int revision,
                                    const std::string& uploader);
    bool handleMetadataResponse(const wireless_mobiro_brisko::UploadMetadataResponse& response, int revision);
    void handlePlaylistResponse(const wireless_mobiro_brisko::UploadPlaylistResponse& response, int revision);
    void handlePlaylistEntryResponse(const wireless_mobiro_brisko::UploadPlaylistEntryResponse& response,
                                     int revision);
    // Marks the revision uploaded (tried again while the database cannot be written) and, with
    // `announce`, announces it; false when it is not marked. A revision whose writes may have been
    // lost with a batch of the library database since the task began (its listing, answers,
    // samples' answers, playlists' ids) is not marked but queued again, to be served next.
    bool markUploaded(int revision, bool announce);

    FileDatabaseUploads* _database;
    SampleUploadQueue* _samples;
    ServerProcessorProtobufUpload* _uploadState;
    ServerProcessorProtobufUpload* _musicUpload;
    std::string _computerName;
    // The reply type the request being sent asks for, and whether its reply was handled to the
    // end (only this processor's one thread touches them).
    wireless_mobiro_brisko::UploadResponse_ResponseType _expected =
        wireless_mobiro_brisko::UploadResponse::METADATA_RESPONSE;
    bool _handled = false;
    // Whether the request being sent is the revision's deletions (whose answers store nothing).
    bool _deleting = false;
    // The library's count of lost batches of transfer writes as the task began.
    uint64_t _lossesBefore = 0;
};
