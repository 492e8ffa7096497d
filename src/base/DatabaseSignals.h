// Progress of the library database.
#pragma once

#include "base/SignalSlot.h"

class DatabaseSignals {
public:
    Signal<int, bool> updatedRevision;  // revision, newRoot
    Signal<> musicFilesImportFailed;
    Signal<int> metadataUploaded;  // revision
    Signal<int> revisionClosed;    // revision
};
