// The distinct audio hashes of a query's rows, counted in memory rather than by SQLite's grouping:
// a grouping by hash sorts every row, and past SQLite's cache (between 30,000 and 40,000 songs)
// the sort goes through a temporary file, while the hashes themselves, held as 16 bytes each,
// take a few megabytes at most.
#pragma once

#include "library/database/SqlFormat.h"

class DatabaseHandle;

struct AudioHashTally {
    static constexpr int kMostMarks = 2;
    // The distinct hashes; on a failure -1 when the query cannot be prepared, otherwise 0.
    int hashes = 0;
    // Of them, those with each mark: a hash has a mark when any of its rows has it.
    int marked[kMostMarks] = {};
};

// Reads the query's rows, whose first column is an audio hash (not null) and each of the next
// `marks` (at most kMostMarks) is 1 for a row with that mark; false when not every row was read
// (the tally then counts nothing). Hashes are compared as their text stands, as SQLite compares
// them.
bool TallyAudioHashes(DatabaseHandle& handle, const SqlText& sql, int marks, AudioHashTally& tally);
