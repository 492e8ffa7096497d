// The scan failures of the passes as this process wrote them, and the files the readers refused in
// earlier full updates: what lets a pass leave a failure that SCANFAILURES holds already as it is,
// and an unchanged refused file unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "config/SchemaEnumerations.h"
#include "library/database/LibraryEnumerations.h"

struct ScanFailureRows {
    // The rows of SCANFAILURES as this process wrote them, by stored path, each with its reason and
    // the pass that last recorded it (the running one when it is `round`); held only while the
    // table holds exactly these. `recorded` counts the rows the running pass recorded, so that a
    // pass that recorded them all needs no look at each. `generation` moves whenever a row is let
    // go, so that a pointer kept to one tells whether it still points at it.
    struct Row {
        int reason = 0;
        int64_t rowid = 0;
        uint64_t recordedRound = 0;
    };
    std::unordered_multimap<std::string, Row> rows;
    bool held = false;
    uint64_t round = 1;
    size_t recorded = 0;
    uint64_t generation = 0;

    // Files the readers refused in an earlier update of this process, by root and stored path below
    // it: their size and time then, why they were refused, the stored form of the full path their
    // scan failure names with the failure row that holds it (valid while `rowGeneration` is the
    // rows' generation), and the update that last met them (they count as met in the running one
    // when it is `refusalRound`, so that a new update forgets every meeting at once).
    struct Refusal {
        uint32_t size = 0;
        uint32_t modified = 0;
        PreciseTimes precise;
        XFileErrorReason reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
        uint64_t metRound = 0;
        std::string failurePath;
        Row* row = nullptr;
        uint64_t rowGeneration = 0;
    };
    std::unordered_map<std::string, Refusal> refusals;
    uint64_t refusalRound = 1;
    std::string refusalKey;  // the key of the last look-up, kept to spare an allocation per file
    // The file keeps the refused files in REFUSEDFILES (made when it was opened), and this process
    // has read them.
    bool refusalsKept = false;
    bool refusalsLoaded = false;
    // What the readers refuse: a refusal kept under another version is read again. Raised whenever a
    // reader comes to take files that it refused before.
    static constexpr int kReadersVersion = 1;
};
