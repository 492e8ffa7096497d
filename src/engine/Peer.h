// The entry points through which the user interface drives the transfer engine (the peer).
//
// Calling order: PeerInit once at process start on the GUI thread; PeerSetCallback once, when the
// user interface creates its peer bridge; PeerStart and PeerShutdown in pairs on the bridge's
// thread (they may repeat: a new sign-in or a reset restarts the core); PeerCleanup once at exit
// after the last PeerShutdown.
#pragma once

#include "engine/PeerCallback.h"  // PeerSetCallback and the callback's interface

// Seeds the C random generator, loads the TLS library's tables, creates TheConfig and runs its
// start-up with the command line (which may end the process: -v, -h, -w, a missing option value),
// then initialises the picture library with zynFreeImageErrorHandler as its message handler.
// Returns the start-up's result: false when the program's own folder cannot be determined.
bool PeerInit(int argc, const char* argv[]);

// Creates and starts the processor tree: 0 when it runs (also when it already ran), -1 when it
// cannot start. A failed start leaves nothing running and nothing behind; a later call tries afresh.
int PeerStart();

// Shuts the processor tree down, waits for every engine thread and deletes it; Stopped() follows
// for a core that had sent Started(). Without a core only a warning is logged.
void PeerShutdown();
// The program ends: every wait of the engine for another program's lock on the library database
// ends at once, also while PeerStart still runs (its open may wait for one). Any thread; it cannot
// be undone. PeerShutdown follows.
void PeerStopWaiting();

// Releases the picture library and deletes TheConfig. Runs once at the end, after the engine has
// stopped.
void PeerCleanup();

// The picture library's message handler: logs the message at error level with the format's name.
void zynFreeImageErrorHandler(int format, const char* message);

class AppProcessor;
// The running core, or null (read under ThePeerMutex).
extern AppProcessor* TheAppProcessor;
