#include "library/database/DatabaseWriteRetry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/EngineTiming.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/database/DatabaseStop.h"
#include "library/database/FileDatabaseCore.h"
#include "library/database/SqliteUtils.h"

namespace {

using Side = StatusSignals::LibraryWriteSide;

// The writes of the process that wait now, per side, as the window is told of them. The first
// write to wait while none does names the cause; the others that meet the same state of the
// database say what they keep. A spell (from the first write that waits to the last written) has
// one ERROR, once a write has waited long enough.
class WaitingWrites {
public:
    // Counts one more waiting write (of no side: one the window is not told of); true when it is
    // the only one of the process.
    bool Begin(std::optional<Side> side, bool choice, int fault) {
        std::lock_guard<std::mutex> lock(_mutex);
        const bool first = _writes[0] + _writes[1] + _unshown == 0;
        if (!side) {
            ++_unshown;
            return first;
        }
        ++_writes[*side];
        _choices[*side] += choice ? 1 : 0;
        _fault[*side] = fault != 0 ? fault : _fault[*side];
        show(*side);
        return first;
    }
    // A later refusal of a waiting write, which may have another cause.
    void Refused(std::optional<Side> side, int fault) {
        if (!side) {
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (fault != 0) {
            _fault[*side] = fault;
        }
        show(*side);
    }
    // True for the first write of the spell to have waited kLastingSeconds.
    bool TakeLastingNotice() {
        std::lock_guard<std::mutex> lock(_mutex);
        const bool first = !_lastingSaid;
        _lastingSaid = true;
        return first;
    }
    void End(std::optional<Side> side, bool choice) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!side) {
            --_unshown;
            endSpellIfNoneWaits();
            return;
        }
        --_writes[*side];
        _choices[*side] -= choice ? 1 : 0;
        if (_writes[*side] == 0) {
            _fault[*side] = 0;
        }
        endSpellIfNoneWaits();
        show(*side);
    }

private:
    void endSpellIfNoneWaits() {
        if (_writes[0] + _writes[1] + _unshown == 0) {
            _lastingSaid = false;
        }
    }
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
    int _unshown = 0;
    int _choices[2] = {0, 0};
    int _fault[2] = {0, 0};
    bool _lastingSaid = false;  // the spell's ERROR was written
    StatusSignals::LibraryWritesWaiting _shown[2];
};

WaitingWrites& Waiting() {
    static WaitingWrites* waiting = new WaitingWrites();  // used by threads that may outlive statics
    return *waiting;
}

// What a kind of write decides, each by a trait of its own.
// Which failures it tries again: every one, or only those that waiting mends (IsPassingFailure).
enum class Retried { EveryFailure, PassingFailures };
// The status line that hears that it waits, or none (the window is not told).
enum class Told { Uploads, Downloads, Nobody };
// What waits for it: work, or a person's choice (the status line says so).
enum class WhatWaits { Work, Choice };
// The words of its log lines: a write that keeps what it stores and writes it again; the library's
// upkeep, which keeps nothing and is only made later, and for which nothing waits (its `waiting`
// says what is done meanwhile); the open, which is "opened" and for which many things wait.
enum class Words { Stores, Upkeep, Opens };

struct Traits {
    // Every trait named: a kind has no trait by default.
    constexpr Traits(Retried retried, Told told, WhatWaits waits, Words words)
        : retried(retried), told(told), waits(waits), words(words) {}
    Retried retried;
    Told told;
    WhatWaits waits;
    Words words;

    std::optional<Side> side() const {
        switch (told) {
            case Told::Uploads:
                return StatusSignals::LIBRARY_WRITES_OF_UPLOADS;
            case Told::Downloads:
                return StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS;
            case Told::Nobody:
                break;
        }
        return std::nullopt;
    }
    bool choice() const { return waits == WhatWaits::Choice; }
    // Whether a failure with this result (0: none known) is tried again.
    bool triesAgain(int fault) const {
        return retried == Retried::EveryFailure || (fault != 0 && IsPassingFailure(fault));
    }
};

// The traits of every kind, one row each. A kind without its row does not build (the switch names
// every kind, and its warning is an error here).
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
Traits TraitsOf(DatabaseWriteKind kind) {
    switch (kind) {
        case DatabaseWriteKind::Upload:
            return {Retried::PassingFailures, Told::Uploads, WhatWaits::Work, Words::Stores};
        case DatabaseWriteKind::Download:
            return {Retried::EveryFailure, Told::Downloads, WhatWaits::Work, Words::Stores};
        case DatabaseWriteKind::Choice:
            return {Retried::EveryFailure, Told::Uploads, WhatWaits::Choice, Words::Stores};
        case DatabaseWriteKind::Open:
            return {Retried::EveryFailure, Told::Nobody, WhatWaits::Work, Words::Opens};
        case DatabaseWriteKind::Upkeep:
            return {Retried::EveryFailure, Told::Nobody, WhatWaits::Work, Words::Upkeep};
    }
    std::abort();  // not a kind
}
#pragma GCC diagnostic pop

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

// The name within a sentence: a name given as a sentence's start ("The return of the track ...")
// loses its capital there.
std::string WithinASentence(std::string text) {
    if (text.rfind("The ", 0) == 0) {
        text[0] = 't';
    }
    return text;
}

// The program stops: its processor must shut down, or the waits for locks were ended for the stop
// (before the processor hears of it), which fails an attempt under way.
bool Stopping(Processor& processor, const FileDatabaseCore* database) {
    return processor.MustShutdown() || EveryDatabaseWaitStopped() ||
           (database != nullptr && database->WaitingForLocksStopped());
}

// "1 second", "5 seconds".
std::string Seconds(int64_t seconds) { return StringUtils::CountOf(seconds, "second", "seconds"); }

// What mends a refusal with this result, for the line that asks someone to act.
const char* MendedWhen(int fault) {
    switch (DatabaseWriteRetry::CauseOf(fault)) {
        case StatusSignals::CHOICE_LIBRARY_BUSY:
            return "the program that holds it (a backup tool, an indexer, sqlite3) lets go of it";
        case StatusSignals::CHOICE_DISK_FULL:
            return "its disk has room again";
        case StatusSignals::CHOICE_LIBRARY_READ_ONLY:
            return "it can be written again (its disk or its files are read-only, or not this user's)";
        default:
            return "the database can be used again";
    }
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
    if (!_explained.empty()) {
        return _explained;
    }
    if (fault == 0) {
        return "the database refused the write";
    }
    return _database != nullptr ? _database->FailureInWords(fault) : ResultInWords(fault);
}

bool DatabaseWriteRetry::BeginWait() {
    const Traits traits = TraitsOf(_kind);
    if (_counted) {
        Waiting().Refused(traits.side(), _fault);
        return false;
    }
    _counted = true;
    return Waiting().Begin(traits.side(), traits.choice(), _fault);
}

void DatabaseWriteRetry::EndWait() {
    if (_counted) {
        _counted = false;
        const Traits traits = TraitsOf(_kind);
        Waiting().End(traits.side(), traits.choice());
    }
}

void DatabaseWriteRetry::Begin() {
    if (!_counted) {
        _failures = 0;
        _delay = 0;
        _waited = 0;
    }
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Finish(Result result) {
    if (result != Result::Written) {
        _allWritten = false;
    }
    EndWait();
    _failures = 0;
    _delay = 0;
    _waited = 0;
    return result;
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Write(const std::function<bool()>& write) {
    Begin();
    for (;;) {
        const Result result = Once(write);
        if (result != Result::Later) {
            return result;
        }
        if (_timing.Wait(_processor, _delay)) {
            return Stop(TraitsOf(_kind).words == Words::Opens ? CauseInWords(_fault) : std::string());
        }
    }
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Attempt(const std::function<bool()>& write) {
    Begin();
    return Once(write);
}

void DatabaseWriteRetry::GiveUp(const std::string& reason) {
    if (_counted) {
        Abandon(reason);
    }
}

void DatabaseWriteRetry::Abandon(const std::string& reason) {
    EndWait();
    ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database after %s in %s (%s): %s",
              Capitalised(_what).c_str(), StringUtils::CountOf(_failures, "attempt", "attempts").c_str(),
              Seconds(_timing.NowSeconds() - _firstFailure).c_str(), CauseInWords(_fault).c_str(), reason.c_str());
    Finish(Result::Refused);
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Stop(const std::string& cause) {
    Finish(Result::ShuttingDown);
    if (TraitsOf(_kind).words == Words::Opens && cause.empty()) {
        // A stop is no fault: the next start opens it.
        ZYN_TRACE(TRACE_INFO, "%s", "The library database was not opened: its part of the program is stopping");
    } else if (TraitsOf(_kind).words == Words::Opens) {
        ZYN_TRACE(TRACE_INFO, "The library database was not opened (%s): its part of the program is stopping",
                  cause.c_str());
    } else if (cause.empty()) {
        ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database: its part of the program is stopping",
                  Capitalised(_what).c_str());
    } else {
        ZYN_TRACE(TRACE_WARNING, "%s was not written to the library database (%s): its part of the program is stopping",
                  Capitalised(_what).c_str(), cause.c_str());
    }
    return Result::ShuttingDown;
}

DatabaseWriteRetry::Result DatabaseWriteRetry::Once(const std::function<bool()>& write) {
    if (_failures > 0 && Stopping(_processor, _database)) {
        // A write that waits makes no attempt after the stop: it would hold the stop up.
        return Stop(CauseInWords(_fault));
    }
    bool written = false;
    int fault = 0;
    _explained.clear();
    {
        // While it lives, the raw lines of a failure are written at DEBUG: the cause is named once
        // below, in words.
        std::optional<DatabaseFaultWatch> watch(std::in_place);
        written = write();
        fault = watch->Fault();
    }
    if (written) {
        if (_failures > 0) {
            LogWritten();
        }
        return Finish(Result::Written);
    }
    ++_failedAttempts;
    if (fault != 0) {
        _fault = fault;
    }
    if (!TraitsOf(_kind).triesAgain(fault)) {
        Finish(Result::Refused);
        LogRefused(fault);
        return Result::Refused;
    }
    if (Stopping(_processor, _database)) {
        // An attempt that the stop cut short failed for the stop: a cause is named only when
        // attempts failed before it.
        return Stop(_failures > 0 ? CauseInWords(fault) : std::string());
    }
    const int64_t first = std::max<int64_t>(_backoff.firstSeconds, 1);
    const int64_t most = std::max(_backoff.maxSeconds, first);
    // The write has waited at least the waits it announced before this attempt.
    _waited += _delay;
    _delay = _delay == 0 ? first : std::min(2 * _delay, most);
    if (++_failures == 1) {
        _firstFailure = _timing.NowSeconds();
    }
    if (_attemptLimit > 0 && _failures >= _attemptLimit) {
        Abandon(_limitReason);
        return Result::Refused;
    }
    const bool named = BeginWait() && _failures == 1;
    const bool lasting = _waited >= kLastingSeconds && Waiting().TakeLastingNotice();
    LogWaiting(fault, named, lasting, most);
    return Result::Later;
}

void DatabaseWriteRetry::LogWritten() const {
    const std::string seconds = Seconds(_timing.NowSeconds() - _firstFailure);
    switch (TraitsOf(_kind).words) {
        case Words::Opens: {
            // What waits for the open is many things: they start.
            const std::string start = _waiting.empty() ? std::string() : "; " + _waiting + " start";
            ZYN_TRACE(TRACE_INFO,
                      "The library database can be opened again: it opened on attempt %d, %s after its "
                      "first refusal%s",
                      _failures + 1, seconds.c_str(), start.c_str());
            return;
        }
        case Words::Stores:
        case Words::Upkeep: {
            // The upkeep's `waiting` says what is done meanwhile, not what goes on after it.
            const bool goesOn = !_waiting.empty() && TraitsOf(_kind).words == Words::Stores;
            const std::string after = goesOn ? "; " + _waiting + " goes on" : std::string();
            ZYN_TRACE(TRACE_INFO,
                      "The library database can be written again: %s was written on attempt %d, %s after "
                      "its first refusal%s",
                      WithinASentence(_what).c_str(), _failures + 1, seconds.c_str(), after.c_str());
            return;
        }
    }
}

void DatabaseWriteRetry::LogRefused(int fault) const {
    ZYN_TRACE(TRACE_ERROR, "%s could not be written to the library database and is not tried again: %s",
              Capitalised(_what).c_str(),
              fault != 0 || !_explained.empty() ? CauseInWords(fault).c_str()
                                                : "the database refused it (see the lines before)");
}

void DatabaseWriteRetry::LogWaiting(int fault, bool named, bool lasting, int64_t most) const {
    const std::string cause = CauseInWords(fault);
    const std::string delay = Seconds(_delay);
    const std::string longest = Seconds(most);
    const Words words = TraitsOf(_kind).words;
    if (lasting) {
        // Waiting has not mended it: someone must.
        const std::string file =
            _database != nullptr ? " <" + ZynNativePath::Display(_database->DatabaseFile()) + ">" : std::string();
        ZYN_TRACE(TRACE_ERROR,
                  "The library database%s has refused to be %s for %s: %s. %s still waits (attempt %d, the next in "
                  "%s); it goes on once %s",
                  file.c_str(), words == Words::Opens ? "opened" : "written",
                  Seconds(_timing.NowSeconds() - _firstFailure).c_str(), cause.c_str(), Capitalised(_what).c_str(),
                  _failures, delay.c_str(), MendedWhen(fault));
        return;
    }
    if (words == Words::Opens) {
        const std::string file =
            _database != nullptr ? " <" + ZynNativePath::Display(_database->DatabaseFile()) + ">" : std::string();
        const std::string wait = _waiting.empty() ? std::string() : "; " + _waiting + " wait for it";
        if (named) {
            ZYN_TRACE(TRACE_WARNING,
                      "The library database%s cannot be opened now: %s. It is tried again in %s (the wait "
                      "growing up to %s while it cannot be opened), and the file is left as it is%s",
                      file.c_str(), cause.c_str(), delay.c_str(), longest.c_str(), wait.c_str());
        } else {
            ZYN_TRACE(TRACE_WARNING,
                      "The library database still cannot be opened (%s, attempt %d): it is tried again in %s",
                      cause.c_str(), _failures, delay.c_str());
        }
        return;
    }
    // A write keeps what it stores meanwhile; the upkeep keeps nothing, it is only made later, and
    // nothing waits for it.
    const bool upkeep = words == Words::Upkeep;
    const char* const kept = upkeep ? "it is tried again" : "it is kept and written again";
    const std::string waits = _waiting.empty() ? std::string()
                              : upkeep        ? "; nothing waits for it: " + _waiting
                                              : "; " + _waiting + " waits for it";
    if (named) {
        const std::string file =
            _database != nullptr ? " <" + ZynNativePath::Display(_database->DatabaseFile()) + ">" : std::string();
        ZYN_TRACE(TRACE_WARNING,
                  "The library database cannot be written now: %s. %s cannot be stored in the library "
                  "database%s meanwhile: %s in %s (the wait growing up to %s while the database "
                  "cannot be written)%s",
                  cause.c_str(), Capitalised(_what).c_str(), file.c_str(), kept, delay.c_str(), longest.c_str(),
                  waits.c_str());
    } else if (_failures == 1) {
        // Another write named the cause already: this one says what it keeps.
        ZYN_TRACE(TRACE_WARNING,
                  "The library database still cannot be written (%s): %s cannot be stored in the library database "
                  "meanwhile either: %s in %s%s",
                  cause.c_str(), WithinASentence(_what).c_str(), kept, delay.c_str(), waits.c_str());
    } else {
        ZYN_TRACE(TRACE_WARNING, "The library database still cannot be written (%s, attempt %d): %s is %s again in %s",
                  cause.c_str(), _failures, WithinASentence(_what).c_str(), upkeep ? "tried" : "written",
                  delay.c_str());
    }
}
