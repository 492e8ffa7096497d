// Fetches one track from a download URL into a temporary file in the database folder, then moves
// it into the destination folder under a pending name beside the free name it is to take (see
// PendingDownload): the caller computes the file's identity, records it, and only then gives the
// file its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/ZynString.h"
#include "config/ConfigManager.h"
#include "service/CurlHttpClient.h"
#include "service/PendingDownload.h"

class Processor;

class DownloadFileClient : public CurlHttpClient {
public:
    // The move of a finished file: rename(2) that never replaces an existing file. Returns 0, or
    // the errno value (EEXIST: the name is taken; EXDEV: another file system).
    using MoveFunction = std::function<int(const std::string& from, const std::string& to)>;

    DownloadFileClient(Processor* owner, const std::string& url, const std::string& cookie, const std::string& fileName,
                       const std::string& destinationFolder);
    ~DownloadFileClient() override;

    // True when the file was downloaded and moved into its destination folder under its pending
    // name (pending()); retry tells a failure worth trying again later.
    bool Execute(long transferTimeoutSeconds, long targetKbps, bool& retry);

    // The track's id, which the note of the pending file keeps.
    void setSongId(const std::string& songId) { songId_ = songId; }
    // The download folder the destination folder lies in, as the run made it, with its
    // MountHeight then: the note names it, and only the folders below it are made here. A download
    // folder that is gone, or lies on a mount further up than then (its disk unmounted, the bare
    // mount point left), holds the download back as missing: nothing is written there.
    void setDownloadFolder(const std::string& folder, int mountHeight) {
        downloadFolder_ = folder;
        downloadFolderHeight_ = mountHeight;
    }
    // How many folders up from the folder its mount begins (0: the folder is a mount point); -1
    // when the folder is not there (not a folder, or cannot be reached).
    static int MountHeight(const std::string& folder);
    // Makes the download folder (and the folders to it) at the start of a run; its MountHeight, or
    // -1 (errno set) when it cannot be made.
    static int MakeDownloadFolder(const std::string& folder);
    // The downloaded file waiting for its record; its names stay reserved until the caller releases
    // them.
    const PendingDownload& pending() const { return pending_; }
    // The download failed because a disk was full (no space left, or the user's quota used up):
    // the folder where it could not write (the data folder of the temporary file, or the
    // destination folder). Such a failure is worth trying again.
    // The same for a destination folder that cannot be written (read-only, no permission) or
    // reached (gone and not to be made again, its disk unplugged): folderProblem() tells which.
    bool diskFull() const { return !fullFolder_.empty(); }
    const std::string& fullFolder() const { return fullFolder_; }
    ConfigManager::DownloadFolderProblem folderProblem() const { return folderProblem_; }
    // What an errno value of a write into a folder says of the folder; false for one that says
    // nothing of it (the download then fails as before).
    static bool FolderProblemOf(int error, ConfigManager::DownloadFolderProblem& problem);

    // A path that does not name anything yet: the path itself, else the stem followed by "(N)"
    // before the extension. False when none is free.
    static bool makeUniqueFileName(const std::string& path, std::string& unique);
    // Form n of a path: n 0 is the path itself, n above 0 has "(n)" before its extension.
    static std::string NumberedName(const std::string& path, int n);
    // The body may hold the track's size (as the export list gave it; 0 when unknown) plus a
    // margin, never more: a longer body aborts the download, which then fails for good.
    void setExpectedSize(int64_t trackSizeBytes);
    static int64_t ReplyLimitFor(int64_t trackSizeBytes);
    static constexpr int64_t kReplyMarginBytes = 1LL << 20;

    // The temporary file's name: the file name, shortened at a character boundary when needed,
    // followed by ".download", with room left for a "(N)" so that it stays within the name limit.
    static std::string TemporaryFileName(const std::string& fileName);
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kUniqueNumberRoom = 8;

    // Removes the temporary files that downloads cut short by a kill or a crash left in the folder
    // (the data folder): its regular files whose names end in ".download". Called at start, before
    // any download runs. Returns how many went.
    static int RemoveLeftoverTemporaryFiles(const ZynFilePath& folder);

    // True for a name that is one path component (not empty, no "/", not "." or "..").
    static bool IsPlainFileName(const std::string& name);

    // Replaces the wait between attempts to write the note (tests count the seconds instead).
    void setWaiter(std::function<void(int)> waiter) { waiter_ = std::move(waiter); }
    // The waits between attempts to write a note the data folder refuses: the first, doubled up to
    // the last.
    static constexpr int kNoteFirstWaitSeconds = 5;
    static constexpr int kNoteMaxWaitSeconds = 300;

    // Test seam for the final move (null puts the real one back).
    static void SetMoveFunction(MoveFunction move);
    // The real move: rename(2) without replacing (renameat2 with RENAME_NOREPLACE).
    static int RenameWithoutReplacing(const std::string& from, const std::string& to);

    size_t appendResponse(const char* data, size_t size, size_t count) override;
    void clearResponse() override;
    bool isPaused() override;
    void addAuthorizationHeader() override;
    int onProgress(double downloadTotal, double downloaded, double uploadTotal, double uploaded) override;
    bool isAborted() override;
    Processor* stopOwner() override { return owner_; }
    bool wait(int seconds) override;

private:
    bool createTemporaryFile();
    void removeTemporaryFile();
    bool moveIntoPlace();
    bool copyAcross(const std::string& target);

    Processor* owner_;
    std::string url_;
    std::string cookie_;
    std::string fileName_;
    std::string destinationFolder_;
    std::string songId_;
    std::string downloadFolder_;
    int downloadFolderHeight_ = -1;
    std::string temporaryPath_;
    FILE* file_ = nullptr;
    PendingDownload pending_;
    std::string fullFolder_;
    ConfigManager::DownloadFolderProblem folderProblem_ = ConfigManager::DOWNLOAD_FOLDER_FULL;
    std::function<void(int)> waiter_;
    // Notes the destination folder as the one holding the download back when the error says why.
    void noteFolderError(int error);
    // Writes the note of the chosen names, trying again after a growing wait while the data folder
    // refuses it (the downloaded file is kept meanwhile, not fetched again). False when the owner
    // must shut down first.
    bool writeNoteUntilWritten(const std::string& dataFolder);
    // Notes a full disk when errno says so.
    void noteWriteError(const std::string& folder);
    std::string FolderOfTemporaryFile() const;
    // Makes the destination folder: below the download folder only, when one is set (false, the
    // folder's problem noted, when that is not there as the run made it).
    bool makeDestinationFolder();
};
