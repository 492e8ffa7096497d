// A run of preference reads on one thread that may all take the preference file as it stood at the
// run's first read. The file store then looks at the file's status (a stat) once for the whole run
// instead of once per value read: a status panel reads some twenty values once a second.
//
// Only reads are batched: a write, and the check a write makes of what the file holds, always look
// at the file as it is. A value written through the store meanwhile, from any thread, is read back
// at once; a change made by another process (or another store on the same file) is seen from the
// next run on. Runs are per thread and nest: an inner run is part of the outer one.
#pragma once

#include <cstdint>

class PreferenceReadBatch {
public:
    PreferenceReadBatch();
    ~PreferenceReadBatch();
    PreferenceReadBatch(const PreferenceReadBatch&) = delete;
    PreferenceReadBatch& operator=(const PreferenceReadBatch&) = delete;

    // The calling thread's open run: a number no other run of the process has, 0 when none is open.
    static uint64_t Current();

private:
    bool _outermost;
};
