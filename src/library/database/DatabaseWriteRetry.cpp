#include "library/database/DatabaseWriteRetry.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/EngineTiming.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/database/FileDatabaseCore.h"
#include "library/database/SqliteUtils.h"

namespace {

using Side = StatusSignals::LibraryWriteSide;

// The writes of the process that wait now, per side, as the window is told of them. The first
// write to wait while none does names the cause at ERROR; the others that meet the same state of
// the database at WARN.
class WaitingWrites {
public:
    // Counts one more waiting write; true when it is the only one of the process.
    bool Begin(Side side, bool choice, int fault) {
        std::lock_guard<std::mutex> lock(_mutex);
        const bool first = _writes[0] + _writes[1] == 0;
        ++_writes[side];
        _choices[side] += choice ? 1 : 0;
        _fault[side] = fault != 0 ? fault : _fault[side];
        show(side);
        return first;
    }
    // A later refusal of a waiting write, which may have another cause.
    void Refused(Side side, int fault) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (fault != 0) {
            _fault[side] = fault;
        }
        show(side);
    }
    void End(Side side, bool choice) {
        std::lock_guard<std::mutex> lock(_mutex);
        --_writes[side];
        _choices[side] -= choice ? 1 : 0;
        if (_writes[side] == 0) {
            _fault[side] = 0;
        }
        show(side);
    }

private:
    // Tells the window when what it shows changes; under the mutex, so that the news of one side
    // reaches it in the order it happened.
    void show(Side side) {
        StatusSignals::LibraryWritesWaiting state;
        state.waiting = _writes[side] > 0;
        state.choice = _choices[side] > 0;
        state.cause = state.waiting ? DatabaseWriteRetry::CauseOf(_fault[side]) : StatusSignals::CHOICE_OTHER_FAILURE;
        if (state == _shown[side]) {
            return;
        }
        _shown[side] = state;
        EmitSignal2(TheStatusSignals.libraryWritesWaiting, side, state);
    }

    std::mutex _mutex;
    int _writes[2] = {0, 0};
    int _choices[2] = {0, 0};
    int _fault[2] = {0, 0};
    StatusSignals::LibraryWritesWaiting _shown[2];
};

WaitingWrites& Waiting() {
    static WaitingWrites* waiting = new WaitingWrites();  // used by threads that may outlive statics
    return *waiting;
}

Side SideOf(DatabaseWriteKind kind) {
    return kind == DatabaseWriteKind::Download ? StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS
                                               : StatusSignals::LIBRARY_WRITES_OF_UPLOADS;
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

}  // namespace

DatabaseWriteRetry::DatabaseWriteRetry(Processor& processor, EngineTiming& timing, FileDatabaseCore* database,
                                       Kind kind, Backoff backoff, std::string what)
    : _processor(processor),
      _timing(timing),
      _database(database),
      _kind(kind),
      _backoff(backoff),
      _what(std::move(what)) {}

DatabaseWriteRetry::~DatabaseWriteRetry() { EndWait(); }

void DatabaseWriteRetry::Name(std::string what, std::string waiting) {
    _what = std::move(what);
    _waiting = std::move(waiting);
}

StatusSignals::ChoiceFailure DatabaseWriteRetry::CauseOf(int fault) {
    switch (fault & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StatusSignals::CHOICE_LIBRARY_BUSY;
        case SQLITE_FULL:
            return StatusSignals::CHOICE_DISK_FULL;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN:
            return StatusSignals::CHOICE_LIBRARY_READ_ONLY;
        default:
            return StatusSignals::CHOICE_OTHER_FAILURE;
    }
}

std::string DatabaseWriteRetry::CauseInWords(int fault) const {
    if (fault == 0) {
        return "the database refused the write";
    }
    return _database != nullptr ? _database->FailureInWords(fault) : ResultInWords(fault);
}

bool DatabaseWriteRetry::BeginWait() {
    if (_counted) {
        Waiting().Refused(SideOf(_kind), _fault);
        return false;
    }
    _counted = true;
    return Waiting().Begin(SideOf(_kind), _kind == Kind::Choice, _fault);
}

void DatabaseWriteRetry::EndWait() {
    if (_counted) {
        _counted = false;
        Waiting().End(SideOf(_kind), _kind == Kind::Choice);
    }
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Write(const std::function<bool()>& write) {
    _failures = 0;
    _delay = 0;
    for (;;) {
        const Result result = Once(write);
        if (result != Result::Later) {
            return result;
        }
        if (_timing.Wait(_processor, _delay)) {
            _allWritten = false;
            EndWait();
            ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database: its part of the program is stopping",
                      Capitalised(_what).c_str());
            return Result::ShuttingDown;
        }
    }
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Attempt(const std::function<bool()>& write) {
    if (!_counted) {
        _failures = 0;
        _delay = 0;
    }
    return Once(write);
}

void DatabaseWriteRetry::GiveUp(const std::string& reason) {
    if (_counted) {
        Abandon(reason);
    }
}

void DatabaseWriteRetry::Abandon(const std::string& reason) {
    _allWritten = false;
    EndWait();
    ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database after %d attempts in %lld seconds (%s): %s",
              Capitalised(_what).c_str(), _failures, static_cast<long long>(_timing.NowSeconds() - _firstFailure),
              CauseInWords(_fault).c_str(), reason.c_str());
    _failures = 0;
    _delay = 0;
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Once(const std::function<bool()>& write) {
    if (_failures > 0 && _processor.MustShutdown()) {
        // A write that waits makes no attempt after the stop: it would hold the stop up.
        _allWritten = false;
        EndWait();
        ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database (%s): its part of the program is stopping",
                  Capitalised(_what).c_str(), CauseInWords(_fault).c_str());
        _failures = 0;
        _delay = 0;
        return Result::ShuttingDown;
    }
    bool written = false;
    int fault = 0;
    {
        // While it lives, the raw lines of a failure are written at DEBUG: the cause is named once
        // below, in words.
        std::optional<DatabaseFaultWatch> watch(std::in_place);
        written = write();
        fault = watch->Fault();
    }
    const std::string goesOn = _waiting.empty() ? std::string() : "; " + _waiting + " goes on";
    if (written) {
        if (_failures > 0) {
            ZYN_TRACE(TRACE_INFO,
                      "The library database can be written again: %s was written on attempt %d, %lld seconds after "
                      "its first refusal%s",
                      _what.c_str(), _failures + 1, static_cast<long long>(_timing.NowSeconds() - _firstFailure),
                      goesOn.c_str());
        }
        EndWait();
        _failures = 0;
        _delay = 0;
        return Result::Written;
    }
    ++_failedAttempts;
    if (fault != 0) {
        _fault = fault;
    }
    if (_kind == Kind::Upload && (fault == 0 || !IsPassingFailure(fault))) {
        _allWritten = false;
        EndWait();
        ZYN_TRACE(TRACE_ERROR, "%s could not be written to the library database and is not tried again: %s",
                  Capitalised(_what).c_str(),
                  fault != 0 ? CauseInWords(fault).c_str() : "the database refused it (see the lines before)");
        _failures = 0;
        return Result::Refused;
    }
    if (_processor.MustShutdown()) {
        _allWritten = false;
        EndWait();
        ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database (%s): its part of the program is stopping",
                  Capitalised(_what).c_str(), CauseInWords(fault).c_str());
        _failures = 0;
        return Result::ShuttingDown;
    }
    const int64_t first = std::max<int64_t>(_backoff.firstSeconds, 1);
    const int64_t most = std::max(_backoff.maxSeconds, first);
    _delay = _delay == 0 ? first : std::min(2 * _delay, most);
    if (++_failures == 1) {
        _firstFailure = _timing.NowSeconds();
    }
    if (_attemptLimit > 0 && _failures >= _attemptLimit) {
        Abandon(_limitReason);
        return Result::Refused;
    }
    const bool named = BeginWait() && _failures == 1;
    const std::string waits = _waiting.empty() ? std::string() : "; " + _waiting + " waits for it";
    if (named) {
        const std::string file =
            _database != nullptr ? " <" + ZynNativePath::Display(_database->DatabaseFile()) + ">" : std::string();
        ZYN_TRACE(TRACE_ERROR,
                  "The library database cannot be written now: %s. %s cannot be stored in the library "
                  "database%s meanwhile: it is kept and written again in %d seconds (the wait growing up to %d "
                  "seconds while the database cannot be written)%s",
                  CauseInWords(fault).c_str(), Capitalised(_what).c_str(), file.c_str(), static_cast<int>(_delay),
                  static_cast<int>(most), waits.c_str());
    } else if (_failures == 1) {
        // Another write named the cause already: this one says what it keeps.
        ZYN_TRACE(TRACE_WARNING,
                  "The library database still cannot be written (%s): %s cannot be stored in the library database "
                  "meanwhile either: it is kept and written again in %d seconds%s",
                  CauseInWords(fault).c_str(), Capitalised(_what).c_str(), static_cast<int>(_delay), waits.c_str());
    } else {
        ZYN_TRACE(TRACE_WARNING,
                  "The library database still cannot be written (%s, attempt %d): %s is written again in %d "
                  "seconds",
                  CauseInWords(fault).c_str(), _failures, _what.c_str(), static_cast<int>(_delay));
    }
    return Result::Later;
}
