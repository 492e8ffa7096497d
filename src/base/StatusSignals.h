// Commands from the GUI to the core, and per-thread transfer progress from the core to the GUI.
// The unsigned long of the transfer signals identifies the emitting worker thread: the same for all
// signals of one transfer, different between transfers that run at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/SignalSlot.h"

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

    // Passed by pointer: the receiver of fileSelectionChanged owns and deletes the descriptor.
    struct FileSelectionDesc;
    // Passed by pointer and reference-counted under TheFailureReportMutex: the emitter of
    // failureReportRequest adds a reference for the receiver, which releases it when done.
    struct FailureReportParameters;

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
};
