// Asks the export endpoint for the download URL of one song (a small JSON answer, with a cookie
// that the download needs), then downloads the song with a DownloadFileClient.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/ConfigManager.h"
#include "service/CurlHttpClient.h"
#include "service/PendingDownload.h"

class Processor;

class ExportTrackClient : public CurlHttpClient {
public:
    ExportTrackClient(Processor* owner, const std::string& songId, const std::string& fileName,
                      const std::string& destinationFolder);
    ~ExportTrackClient() override;

    // True when the track was downloaded and moved into its destination folder under its pending
    // name (pending(), see DownloadFileClient); retry tells a failure worth trying again later.
    bool Execute(long transferTimeoutSeconds, long targetKbps, bool& retry);

    // The download URL of the export endpoint's JSON answer (an object whose "url" is a string).
    // False, with an empty url and one ERROR line, for anything else.
    static bool ReadDownloadUrl(const std::string& body, std::string& url);

    // The track's size as the export list gave it (0: unknown); it bounds the download's body.
    void setExpectedSize(int64_t trackSizeBytes) { expectedSize_ = trackSizeBytes; }
    // The download folder as the run made it (see DownloadFileClient::setDownloadFolder).
    void setDownloadFolder(const std::string& folder, int mountHeight) {
        downloadFolder_ = folder;
        downloadFolderHeight_ = mountHeight;
    }

    double downloadSpeed() const { return downloadSpeed_; }
    // The downloaded file waiting for its record, and the name it is to take; the caller gives it
    // that name, or discards it, and releases the names.
    const PendingDownload& pending() const { return pending_; }
    // The download failed for a full disk, in this folder (see DownloadFileClient).
    bool diskFull() const { return !fullFolder_.empty(); }
    const std::string& fullFolder() const { return fullFolder_; }
    ConfigManager::DownloadFolderProblem folderProblem() const { return folderProblem_; }
    // The lost connection the last request of Execute ended in (the export's, or the download's
    // when it ran), if it ended so: the caller's wait before the next attempt may end when its
    // origin answers again.
    const std::optional<ConnectionLoss>& lostConnection() const {
        return downloadLoss_ ? downloadLoss_ : connectionLoss();
    }

    // Replaces the wait between retries (tests record the seconds instead of sleeping).
    void setWaiter(std::function<void(int)> waiter) { waiter_ = std::move(waiter); }

    size_t appendResponse(const char* data, size_t size, size_t count) override;
    void clearResponse() override;
    bool isPaused() override;
    void addAuthorizationHeader() override;
    bool isAborted() override;
    Processor* stopOwner() override { return owner_; }
    bool wait(int seconds) override;

private:
    Processor* owner_;
    std::string songId_;
    std::string fileName_;
    std::string destinationFolder_;
    std::string response_;
    double downloadSpeed_ = 0;
    int64_t expectedSize_ = 0;
    std::string downloadFolder_;
    int downloadFolderHeight_ = -1;
    PendingDownload pending_;
    std::string fullFolder_;
    ConfigManager::DownloadFolderProblem folderProblem_ = ConfigManager::DOWNLOAD_FOLDER_FULL;
    std::function<void(int)> waiter_;
    std::optional<ConnectionLoss> downloadLoss_;
};
