// Download commands from the GUI.
#pragma once

#include "base/SignalSlot.h"

class DownloadSignals {
public:
    Signal<bool, bool> startDownload;  // purchasesOnly, incremental
    Signal<> cancelDownload;
};
