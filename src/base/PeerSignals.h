// The core's fatal condition.
#pragma once

#include <cstdint>

#include "base/SignalSlot.h"

class PeerSignals {
public:
    enum CriticalError : int32_t {
        // The server's client policy said ABORT: uploading stops.
        CRITICAL_ERROR_SERVER_ABORT = 0,
    };

    Signal<CriticalError> criticalError;
};
