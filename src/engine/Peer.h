// Process-level entry points of the transfer engine that bracket the whole process.
#pragma once

// Seeds the C random generator, initialises the TLS library and creates TheConfig, then runs its
// start-up with the command line (which may end the process: -v, -h, -w, a missing option value).
// Returns the start-up's result: false when the program's own folder cannot be determined.
bool PeerInit(int argc, const char* argv[]);

// Deletes TheConfig and sets it to null. Runs once at the end, after the engine has stopped.
void PeerCleanup();
