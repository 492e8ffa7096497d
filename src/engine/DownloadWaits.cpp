/*
 * Carries out the download waits: the service's pause, read again from the configuration after
 * each wait, and the back-off delays, jittered and doubled within a cap.
 */
#include "engine/DownloadWaits.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"

namespace DownloadWaits {

bool WaitOutPause(Processor& processor, EngineTiming& timing) {
    // A wait that returns true ends the loop early; the result still comes from MustShutdown
    // alone.
    for (int pause = TheConfig->GetPauseDownloadTimeout(); pause > 0 && !processor.MustShutdown();
         pause = TheConfig->GetPauseDownloadTimeout()) {
        ZYN_TRACE(TRACE_INFO, "Server Policy set to pause downloads for %s",
                  StringUtils::CountOf(pause, "second", "seconds").c_str());
        if (timing.Wait(processor, pause)) {
            break;
        }
    }
    return processor.MustShutdown();
}

int Jittered(EngineTiming& timing, int delay) { return delay + timing.Random(-(delay / 2), delay / 2); }

int Doubled(int waited, int cap) {
    // Doubling in 64 bits cannot overflow. For example, waited 40 with cap 60 gives 60, and waited
    // 0 gives 1.
    return static_cast<int>(std::max<int64_t>(std::min<int64_t>(2 * static_cast<int64_t>(waited), cap), 1));
}

int StartSeconds() {
    // Clamping to INT_MAX / 2 keeps the value within an int, and keeps its double within one too.
    return static_cast<int>(
        std::min<uint32_t>(TheConfig->_configXml.ServerConfig.ExponentialRetryStartSeconds, INT_MAX / 2));
}

int MaxSeconds() {
    return static_cast<int>(
        std::min<uint32_t>(TheConfig->_configXml.ServerConfig.ExponentialRetryMaxSeconds, INT_MAX / 2));
}

}  // namespace DownloadWaits
