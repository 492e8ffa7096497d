// Values the library database stores that have no type elsewhere.
#pragma once

// ROOTS.RootType: what a scanned root holds.
enum RootType {
    ROOT_TYPE_MUSIC = 1,
    ROOT_TYPE_PHOTO = 2,
    ROOT_TYPE_VIDEO = 3,
};

// FILESTOUPLOAD.Status.
enum UploadQueueStatus {
    UPLOAD_QUEUE_QUEUED = 0,
    UPLOAD_QUEUE_HANDED_OUT = 1,  // handed to the uploader, or its upload session is open
    // Refused for an unusable URL that the service gave (the file's status is XFILE_UPLOAD_ERROR);
    // queued again once at the next start.
    UPLOAD_QUEUE_NEXT_START = 2,
};

// FILESTODOWNLOAD.Status.
enum DownloadQueueStatus {
    DOWNLOAD_QUEUE_QUEUED = 0,
    DOWNLOAD_QUEUE_DOWNLOADING = 1,
    DOWNLOAD_QUEUE_FAILED = 2,
    DOWNLOAD_QUEUE_DOWNLOADED = 3,
};

#include <cstdint>
#include <string_view>

// A file's modification and status-change times in nanoseconds since 1970, as precise as the file
// system keeps them (0: not known). With its size they tell a refused file unchanged: a file
// replaced within the same second is not mistaken for the one the readers refused.
struct PreciseTimes {
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const PreciseTimes&) const = default;
};

// A file of a folder as the walk lists it: its name in stored form, modification time and size.
struct ListedFile {
    std::string_view name;
    int64_t modified = 0;
    uint32_t size = 0;
    PreciseTimes precise;
};

// What a scan does with a file it meets.
enum class FileVerdict {
    Unchanged,  // in the library as it is: not read
    Read,       // new, or changed since it was read: to be read and inserted
    Refused,    // refused by the readers in an earlier pass (of this process or one before it) and
                // unchanged since: not read again, its scan failure recorded again
    LeftOut,    // left out in an earlier pass as a copy the program downloaded, and unchanged since:
                // not read again, its scan failure recorded again (not counted as a failure)
    Compare,    // in the library with its size and time unchanged, but written since the last pass
                // (a tag editor that keeps them): read again and compared with its row
};

// What a file read again for FileVerdict::Compare turned out to be.
enum class WrittenFileCheck {
    Same,     // its row holds what the read gave: nothing is written
    Dropped,  // it differs (or was refused): its row went as a changed file's does, and the file is
              // inserted (or refused) as read
    Failed,   // nothing could be told (the database failed): its row stays as it is
};
