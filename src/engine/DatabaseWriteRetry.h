// A write to the library database that must not be lost: what the service already answered (an
// export page, a finished download) is kept in memory and the write is tried again, with a growing
// wait through the engine's timing, until it is stored or the processor must shut down. The first
// failure is named once at ERROR, in words (the cause and what waits for the write); later ones go
// to DEBUG; the success after a failure is logged at INFO.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/EngineTiming.h"

class FileDatabase;
class Processor;

class DatabaseWriteRetry {
public:
    // The first wait and the longest (it doubles in between).
    static constexpr int64_t kFirstSeconds = 5;
    static constexpr int64_t kMaxSeconds = 300;

    DatabaseWriteRetry(Processor& processor, EngineTiming& timing, FileDatabase& database);

    // Runs the write until it answers true. `what` names what the write stores ("the download list's
    // page of 12 tracks"), `waiting` what waits meanwhile ("the download list"). False when the
    // processor must shut down before the write was stored.
    bool Run(const std::string& what, const std::string& waiting, const std::function<bool()>& write);

    // The failures of the last Run before it succeeded (0: it succeeded at once).
    int Failures() const { return _failures; }

private:
    Processor& _processor;
    EngineTiming& _timing;
    FileDatabase& _database;
    int _failures = 0;
};
