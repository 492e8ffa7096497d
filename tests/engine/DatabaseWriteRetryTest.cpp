// The one handling of a refused library database write, both faces: the log lines (a WARN that
// names the cause, a WARN for each later refusal, one ERROR for a spell that has lasted two minutes,
// INFO with the time that truly passed), the back-off,
// which failures are tried again, and what the window is told (libraryWritesWaiting). The writes
// here note the database's result as the connection layer does, without a database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "LibraryWriteNews.h"
#include "LogCapture.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/database/SqliteUtils.h"

namespace {

using Result = DatabaseWriteRetry::Result;
using Kind = DatabaseWriteKind;

using WindowNews = testsupport::LibraryWriteNews;

// A write refused with `fault` the first `refusals` times; each refusal takes `busySeconds` on the
// clock, as the busy timeout does.
struct ScriptedWrite {
    int refusals = 0;
    int fault = SQLITE_BUSY;
    int64_t busySeconds = 0;
    enginetest::FakeTiming* timing = nullptr;
    int calls = 0;
    bool operator()() {
        if (calls++ < refusals) {
            if (timing != nullptr) {
                timing->Advance(busySeconds);
            }
            DatabaseFaultWatch::Note(fault);
            return false;
        }
        return true;
    }
};

class DatabaseWriteRetryTest : public ::testing::Test {
protected:
    Processor processor{"WriteRetryTest", 0};
    enginetest::FakeTiming timing;
    testsupport::LogCapture log;
    WindowNews news;
};

TEST_F(DatabaseWriteRetryTest, TheBlockingFaceWaitsOnTheBackoffAndSaysTheTimeThatTrulyPassed) {
    DatabaseWriteRetry retry(processor, timing, nullptr, Kind::Upload, DatabaseWriteBackoff{5, 20},
                             "the service's answer on the tracks of revision 3");
    ScriptedWrite write{4, SQLITE_BUSY, 10, &timing};
    EXPECT_EQ(Result::Written, retry.Write(std::ref(write)));
    EXPECT_EQ((std::vector<int64_t>{5, 10, 20, 20}), timing.Waits());
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database cannot be written now: database is locked "
                                      "(SQLITE_BUSY, 5). The service's answer on the tracks of revision "
                                      "3 cannot be stored in the library database meanwhile: it is kept "
                                      "and written again in 5 seconds (the wait growing up to 20 seconds"))
        << log.Dump();
    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << "mended by waiting within the lasting time\n" << log.Dump();
    EXPECT_EQ(3u, log.CountContaining(TRACE_WARNING, "The library database still cannot be written (database is "
                                                     "locked (SQLITE_BUSY, 5), attempt "))
        << log.Dump();
    // From the first refusal on: 55 s of waits and three more refusals of 10 s each (the old line
    // said only the waits).
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "The library database can be written again: the service's answer "
                                                  "on the tracks of revision 3 was written on attempt 5, 85 seconds "
                                                  "after its first refusal"))
        << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"uploads waiting 0", "uploads idle"}), news.Seen());
    EXPECT_TRUE(retry.AllWritten());
}

// A spell that waiting does not mend within two minutes is a fault someone must act on: the first
// refusal of a write that has waited that long is the spell's one ERROR, which says what mends it
// (whichever write meets it; a write of the same spell later is a WARN again). A spell after it has
// its own.
TEST_F(DatabaseWriteRetryTest, ASpellThatLastsTwoMinutesHasOneErrorThatSaysWhatMendsIt) {
    struct Case {
        int fault;
        const char* mends;
    };
    const Case cases[] = {
        {SQLITE_BUSY, "the program that holds it (a backup tool, an indexer, sqlite3) lets go of it"},
        {SQLITE_FULL, "its disk has room again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const size_t errorsBefore = log.CountContaining(TRACE_ERROR, "");
        DatabaseWriteRetry other(processor, timing, nullptr, Kind::Download, DatabaseWriteBackoff{5, 20},
                                 "the downloaded state of a track");
        ScriptedWrite otherWrite{100, c.fault};
        ASSERT_EQ(Result::Later, other.Attempt(std::ref(otherWrite)));
        // Waits of 5, 10 and 20 seconds from then on: the ninth refusal comes after 135 seconds of
        // them (and 80 of refusals, 10 s each), the tenth after 155; written at the eleventh.
        DatabaseWriteRetry retry(processor, timing, nullptr, Kind::Upload, DatabaseWriteBackoff{5, 20},
                                 "the service's answer on the tracks of revision 3");
        ScriptedWrite write{10, c.fault, 10, &timing};
        EXPECT_EQ(Result::Written, retry.Write(std::ref(write)));
        // The other write of the spell waits past the lasting time too: the spell's ERROR is said.
        for (int attempt = 2; attempt <= 10; ++attempt) {
            EXPECT_EQ(Result::Later, other.Attempt(std::ref(otherWrite)));
        }
        EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "(" + ResultInWords(c.fault) +
                                                             ", attempt 10): the downloaded state of a track is "
                                                             "written again in 20 seconds"))
            << log.Dump();
        other.GiveUp("the test ends it");
        EXPECT_EQ(errorsBefore + 1, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR,
                                          "The library database has refused to be written for 215 "
                                          "seconds: " +
                                              ResultInWords(c.fault) +
                                              ". The service's answer on the tracks of revision 3 "
                                              "still waits (attempt 9, the next in 20 seconds); it goes "
                                              "on once " +
                                              c.mends))
            << log.Dump();
    }
    EXPECT_EQ(2u, log.CountContaining(TRACE_ERROR, "")) << "one for each spell\n" << log.Dump();
}

// Which failures are tried again, by kind: a failure that waiting does not mend is refused for the
// upload's writes, and tried again for the others.
TEST_F(DatabaseWriteRetryTest, WhatIsTriedAgainFollowsTheKind) {
    struct Case {
        Kind kind;
        int fault;
        Result expected;
        const char* side;
    };
    const Case cases[] = {
        {Kind::Upload, SQLITE_BUSY, Result::Written, "uploads"},
        {Kind::Upload, SQLITE_FULL, Result::Written, "uploads"},
        {Kind::Upload, SQLITE_CONSTRAINT, Result::Refused, "uploads"},
        {Kind::Upload, 0, Result::Refused, "uploads"},
        {Kind::Download, SQLITE_CONSTRAINT, Result::Written, "downloads"},
        {Kind::Download, 0, Result::Written, "downloads"},
        {Kind::Choice, SQLITE_READONLY, Result::Written, "uploads"},
        // The open and the upkeep: every failure; the window is not told of them.
        {Kind::Open, SQLITE_CONSTRAINT, Result::Written, ""},
        {Kind::Upkeep, 0, Result::Written, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.fault));
        DatabaseWriteRetry retry(processor, timing, nullptr, c.kind);
        ScriptedWrite write{1, c.fault};
        EXPECT_EQ(c.expected, retry.Write(std::ref(write)));
    }
    EXPECT_EQ(2u, log.CountContaining(TRACE_ERROR, "could not be written to the library database and is not tried "
                                                   "again"))
        << log.Dump();
    const std::vector<std::string> seen = news.Seen();
    EXPECT_EQ(std::vector<std::string>({"uploads waiting 0", "uploads idle", "uploads waiting 1", "uploads idle",
                                        "downloads waiting 3", "downloads idle", "downloads waiting 3",
                                        "downloads idle", "uploads waiting 2 choice", "uploads idle"}),
              seen);
}

// The non-blocking face: one attempt at a time, the wait before the next one from the same
// back-off, the cause named once for the spell; a write of another side that meets the database
// meanwhile says what it keeps; the owner may give up (WARN), and the window stops counting it.
TEST_F(DatabaseWriteRetryTest, TheNonBlockingFaceAnswersTheWaitAndKeepsToOneErrorAcrossWrites) {
    DatabaseWriteRetry choice(processor, timing, nullptr, Kind::Choice, DatabaseWriteBackoff(),
                              "the choice to upload the new songs");
    ScriptedWrite refused{100};
    EXPECT_EQ(Result::Later, choice.Attempt(std::ref(refused)));
    EXPECT_EQ(5, choice.RetryInSeconds());
    EXPECT_EQ(Result::Later, choice.Attempt(std::ref(refused)));
    EXPECT_EQ(10, choice.RetryInSeconds());
    {
        DatabaseWriteRetry download(processor, timing, nullptr, Kind::Download, DatabaseWriteBackoff(),
                                    "the clearing of the cancelled download's list");
        ScriptedWrite once{1};
        EXPECT_EQ(Result::Later, download.Attempt(std::ref(once)));
        EXPECT_EQ(Result::Written, download.Attempt(std::ref(once)));
    }
    EXPECT_EQ(Result::Later, choice.Attempt(std::ref(refused)));
    EXPECT_EQ(20, choice.RetryInSeconds());
    choice.GiveUp("the window says so; nothing of it was kept");
    EXPECT_TRUE(timing.Waits().empty()) << "the non-blocking face never waits";

    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The choice to upload the new songs cannot be stored"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The library database still cannot be written (database is "
                                                     "locked (SQLITE_BUSY, 5)): the clearing of the cancelled "
                                                     "download's list cannot be stored in the library database "
                                                     "meanwhile either: it is kept and written again in 5 seconds"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING, "The choice to upload the new songs was not written to the library "
                                                     "database after 3 attempts in 0 seconds (database is locked "
                                                     "(SQLITE_BUSY, 5)): the window says so"))
        << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"uploads waiting 0 choice", "downloads waiting 0", "downloads idle",
                                        "uploads idle"}),
              news.Seen());

    // A new spell, after every write was done: its first refusal names its cause again.
    DatabaseWriteRetry later(processor, timing, nullptr, Kind::Upload, DatabaseWriteBackoff(), "a later answer");
    ScriptedWrite full{1, SQLITE_FULL};
    EXPECT_EQ(Result::Later, later.Attempt(std::ref(full)));
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database cannot be written now: database or disk is "
                                      "full"))
        << log.Dump();
}

// The open at start names its cause in its own words and says "opened"; the upkeep that no one
// waits for says so. Both take part in the spell, and neither is told to the window.
TEST_F(DatabaseWriteRetryTest, TheOpenAndTheUpkeepSayWhatTheyDoAndAreNotShownInTheWindow) {
    DatabaseWriteRetry open(processor, timing, nullptr, Kind::Open, DatabaseWriteBackoff{5, 20});
    open.Name("the opening of the library database", "scanning, uploads and downloads");
    int attempts = 0;
    const auto opening = [&] {
        if (++attempts < 3) {
            DatabaseFaultWatch::Note(SQLITE_BUSY);
            open.Explain("its version cannot be read: database is locked (SQLITE_BUSY, 5)");
            return false;
        }
        return true;
    };
    EXPECT_EQ(Result::Later, open.Attempt(opening));
    {
        DatabaseWriteRetry upkeep(processor, timing, nullptr, Kind::Upkeep, DatabaseWriteBackoff(),
                                  "the remake of the change counters");
        upkeep.Name("the remake of the change counters", "counts are read again after any write");
        ScriptedWrite once{1};
        EXPECT_EQ(Result::Later, upkeep.Attempt(std::ref(once)));
        timing.Advance(5);
        EXPECT_EQ(Result::Later, open.Attempt(opening));
        EXPECT_EQ(Result::Written, upkeep.Attempt(std::ref(once)));
    }
    timing.Advance(10);
    EXPECT_EQ(Result::Written, open.Attempt(opening));

    EXPECT_EQ(0u, log.CountContaining(TRACE_ERROR, "")) << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database cannot be opened now: its version cannot be read: "
                                      "database is locked (SQLITE_BUSY, 5). It is tried again in 5 seconds (the wait "
                                      "growing up to 20 seconds while it cannot be opened), and the file is left as "
                                      "it is; scanning, uploads and downloads wait for it"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database still cannot be written (database is locked (SQLITE_BUSY, "
                                      "5)): the remake of the change counters cannot be stored in the library "
                                      "database meanwhile either: it is tried again in 5 seconds; nothing waits for "
                                      "it: counts are read again after any write"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO, "the remake of the change counters was written on attempt 2"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_WARNING,
                                      "The library database still cannot be opened (its version cannot be read: "
                                      "database is locked (SQLITE_BUSY, 5), attempt 2): it is tried again in 10 "
                                      "seconds"))
        << log.Dump();
    EXPECT_EQ(1u, log.CountContaining(TRACE_INFO,
                                      "The library database can be opened again: it opened on attempt 3, 15 seconds "
                                      "after its first refusal; scanning, uploads and downloads start"))
        << log.Dump();
    EXPECT_TRUE(news.Seen().empty()) << "the window is told of neither";
}

}  // namespace
