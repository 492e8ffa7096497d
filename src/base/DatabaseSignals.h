// Progress of the library database.
#pragma once

#include "base/SignalSlot.h"

class DatabaseSignals {
public:
    Signal<int, bool> updatedRevision;  // revision, newRoot
    Signal<> musicFilesImportFailed;
    Signal<int> metadataUploaded;  // revision
    Signal<int> revisionClosed;    // revision
    // Writes of the transfers joined to the full update's batch were lost with it (a full disk at
    // its commit): what they stored is to be made again.
    Signal<> transferWritesLost;
};
