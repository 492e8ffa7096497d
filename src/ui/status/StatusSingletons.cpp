/*
 * Creates the four status singletons in one order and destroys them in the reverse order.
 */
#include "ui/status/StatusSingletons.h"

#include "ui/status/DownloadTrackStatus.h"
#include "ui/status/LibraryWriteStatus.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/TrackStatus.h"

void CreateStatusSingletons() {
    TrackStatus::Instance();
    DownloadTrackStatus::Instance();
    SelectionStatus::Instance();
    LibraryWriteStatus::Instance();
}

// Each DestroyInstance resets its pointer, so a second call does nothing more.
void DestroyStatusSingletons() {
    LibraryWriteStatus::DestroyInstance();
    SelectionStatus::DestroyInstance();
    DownloadTrackStatus::DestroyInstance();
    TrackStatus::DestroyInstance();
}
