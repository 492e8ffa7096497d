// The waits the download processors share: the service's download pause, and the jittered,
// doubling back-off between attempts. All of them go through the engine's timing seam.
#pragma once

#include "base/EngineTiming.h"

class Processor;

namespace DownloadWaits {

// Waits while the service's policy pauses downloads (PauseDownloadTimeout above 0), reading the
// pause again after each wait. True when the processor must shut down.
bool WaitOutPause(Processor& processor, EngineTiming& timing);

// The back-off delay shifted by a random amount of up to half of it either way.
int Jittered(EngineTiming& timing, int delay);
// The delay after a wait of the given seconds: twice the wait, at most the cap, at least 1.
int Doubled(int waited, int cap);

// ExponentialRetryStartSeconds and ExponentialRetryMaxSeconds as ints.
int StartSeconds();
int MaxSeconds();

}  // namespace DownloadWaits
