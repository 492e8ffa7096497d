// The program's end for every library database of the process: from then on no connection waits
// for another program's lock, the check of an existing file as it is opened included, so that an
// exit asked for while the engine is still starting (its open waiting for a lock) is not held up.
// The program never undoes it: only its end asks for it. A test that asks for it gives the waits
// back when it ends (ResumeEveryDatabaseWait), as later tests of its process wait for locks again.
#pragma once

// Any thread.
void StopEveryDatabaseWait();
bool EveryDatabaseWaitStopped();
void ResumeEveryDatabaseWait();
