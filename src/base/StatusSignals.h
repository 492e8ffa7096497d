// Commands from the GUI to the core, and per-thread transfer progress from the core to the GUI.
// The unsigned long of the transfer signals identifies the emitting worker thread: the same for all
// signals of one transfer, different between transfers that run at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/SignalSlot.h"
#include "base/ZynString.h"

class StatusSignals {
public:
    // Value records, copied into the emission of the signal that carries them.

    // With fileUploadStarted.
    struct TrackDesc {
        std::string name;   // the track's title, else its file path (UTF-8)
        uint32_t size = 0;  // bytes that the upload will send
    };

    // With fileDownloadStarted.
    struct DownloadTrackDesc {
        std::string name;  // UTF-8
    };

    // With fileDownloadProgress.
    struct DownloadTrackSizes {
        uint32_t downloaded = 0;  // bytes received so far
        uint32_t total = 0;       // bytes expected
    };

    // Passed by pointer: the sender of fileSelectionChanged allocates it, the receiver owns and
    // deletes it from then on.
    struct FileSelectionDesc {
        int32_t newCount = 0;         // unselected songs scanned since the last upload
        int32_t unselectedCount = 0;  // all songs not selected for upload
        // Unselected songs per key: a playlist's persistent id for a player-library source, a root
        // folder path for the folder sources.
        std::map<std::string, int> countByKey;
    };

    // The troubleshooting tool's request for the failure report, shared by the tool, the core and
    // the table models that show it. Passed by pointer and reference-counted under
    // TheFailureReportMutex: the emitter of failureReportRequest adds a reference for the receiver,
    // which fills the result fields, increments `answered` and then releases its reference.
    // The result fields are written only before `answered` is incremented and read only after a
    // successful wait on it.
    struct FailureReportParameters {
        struct Entry {
            // A scan failure: the file's full path. An upload failure: the stored handle (relative
            // to its root for folder sources, full for player libraries). Readers show the last
            // element.
            ZynUtf8String path;
            int code = 0;  // XFileUploadStatus or XFileErrorReason
        };

        ZynFilePath reportPath;                           // tool: the report file in the log folder
        ZynUtf8String lastErrors;                         // core: "<label>: <count>\n" per failure kind, current batch
        ZynUtf8String previousErrors;                     // core: the same for earlier batches
        std::map<int, ZynUtf8String> uploadStatusLabels;  // tool: XFileUploadStatus -> label
        std::vector<Entry> lastFailures;                  // core: current batch
        std::vector<Entry> previousFailures;              // core: earlier batches
        std::map<int, ZynUtf8String> errorReasonLabels;   // tool: XFileErrorReason -> label
        std::vector<Entry> scanFailures;                  // core: files refused by the scan
        PThreadTimedSemaphore answered;                   // 0 at construction; the core increments it when filled
        int refCount = 1;                                 // guarded by TheFailureReportMutex

        // A new record holding one reference; null when memory runs out (never throws).
        static FailureReportParameters* Create();
        // One more reference. A null record is ignored.
        static void AddReference(FailureReportParameters* parameters);
        // Drops one reference; the last one destroys and frees the record. A null record is
        // ignored.
        static void Release(FailureReportParameters* parameters);

        FailureReportParameters(const FailureReportParameters&) = delete;
        FailureReportParameters& operator=(const FailureReportParameters&) = delete;

    private:
        FailureReportParameters() = default;
        ~FailureReportParameters() = default;
    };

    // A person's upload choice, as uploadChoiceFailed names it: the Upload button's three choices
    // and the podcast setting of Options.
    enum UploadChoice : int32_t {
        CHOICE_NEW_SONGS = 0,
        CHOICE_UNSELECTED_SONGS = 1,
        CHOICE_PLAYLISTS = 2,
        CHOICE_PODCASTS = 3,
    };
    // Why the library database refused it (a choice, or any write that waits).
    enum ChoiceFailure : int32_t {
        CHOICE_LIBRARY_BUSY = 0,  // another program holds the library database
        CHOICE_DISK_FULL = 1,
        CHOICE_LIBRARY_READ_ONLY = 2,
        CHOICE_OTHER_FAILURE = 3,
    };
    // Whose writes of the library database wait: the upload's (Options' upload status line says
    // so) or the download's (the Download tab's status line).
    enum LibraryWriteSide : int32_t {
        LIBRARY_WRITES_OF_UPLOADS = 0,
        LIBRARY_WRITES_OF_DOWNLOADS = 1,
    };
    // With libraryWritesWaiting: what the status line of that side says about them.
    struct LibraryWritesWaiting {
        bool waiting = false;  // writes wait for the library database to take them
        bool choice = false;   // a person's choice is among them
        ChoiceFailure cause = CHOICE_OTHER_FAILURE;
        bool operator==(const LibraryWritesWaiting&) const = default;
    };

    Signal<> authenticationError;
    Signal<> uploadNewSongs;
    Signal<> uploadUnselectedSongs;
    Signal<std::vector<std::string>> uploadPlaylists;  // playlist ids
    Signal<bool> podcastFilterChanged;                 // filterOutPodcasts
    Signal<unsigned int> resendMetadata;               // file id
    Signal<> getClientState;
    Signal<unsigned long, TrackDesc> fileUploadStarted;
    Signal<unsigned long> fileUploadFinished;
    Signal<unsigned long, unsigned int> fileUploadProgress;   // bytes sent
    Signal<unsigned long, unsigned int> fileUploadSkipBytes;  // bytes
    Signal<unsigned long, DownloadTrackDesc> fileDownloadStarted;
    Signal<unsigned long> fileDownloadFinished;
    Signal<unsigned long, DownloadTrackSizes> fileDownloadProgress;
    Signal<FailureReportParameters*> failureReportRequest;
    Signal<FileSelectionDesc*> fileSelectionChanged;
    // The core gave up on a person's choice that the library database kept refusing: the window
    // says so.
    Signal<UploadChoice, ChoiceFailure> uploadChoiceFailed;
    // The core stored a person's choice (at once or after waiting): what an earlier notice of
    // uploadChoiceFailed said about a choice of that kind is no longer true.
    Signal<UploadChoice> uploadChoiceStored;
    // How many of a person's choices the core holds and has not stored yet (they wait for the
    // library database, or are being stored): told after every choice it was given, also one that
    // added nothing, and whenever the number changes. While it is not 0 the window takes no
    // second press of Upload.
    Signal<int32_t> uploadChoicesWaiting;
    // The core's writes of one side began or ceased to wait for the library database, or their
    // cause changed (sent only when what the window shows changes, in the order it happened).
    Signal<LibraryWriteSide, LibraryWritesWaiting> libraryWritesWaiting;
};
