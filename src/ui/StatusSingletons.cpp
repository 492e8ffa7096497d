/*
 * Creates the three status singletons together up front and destroys them in the reverse order of
 * their creation.
 */
#include "ui/StatusSingletons.h"

#include "ui/DownloadTrackStatus.h"
#include "ui/SelectionStatus.h"
#include "ui/TrackStatus.h"

void CreateStatusSingletons() {
    TrackStatus::Instance();
    DownloadTrackStatus::Instance();
    SelectionStatus::Instance();
}

void DestroyStatusSingletons() {
    SelectionStatus::DestroyInstance();
    DownloadTrackStatus::DestroyInstance();
    TrackStatus::DestroyInstance();
}
