// The program's end for every library database of the process: from then on no connection waits
// for another program's lock, the check of an existing file as it is opened included, so that an
// exit asked for while the engine is still starting (its open waiting for a lock) is not held up.
// It cannot be undone: only the program's end asks for it.
#pragma once

// Any thread.
void StopEveryDatabaseWait();
bool EveryDatabaseWaitStopped();
