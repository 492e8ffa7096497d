#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FaultVfs.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/database/SqlFormat.h"
#include "library/database/SqliteUtils.h"

using testsupport::LogCapture;
using testsupport::ScratchFolder;

namespace {

// SqlFormat's format parameter is built in a constant evaluation that fails when Matches is false,
// so the formatter refuses, at compile time, conversions that do not match their arguments.
static_assert(sqlformat::Matches<int, const char*>("a = %d and b = '%q'"));
static_assert(sqlformat::Matches<long long, long>("%lld %lld %%"));
static_assert(sqlformat::Matches<>("no values, 100%% sure"));
static_assert(!sqlformat::Matches<const char*>("%d"));
static_assert(!sqlformat::Matches<int>("'%q'"));
static_assert(!sqlformat::Matches<long long>("%d"));
static_assert(!sqlformat::Matches<unsigned>("%d"));
static_assert(!sqlformat::Matches<int, int>("%d"));
static_assert(!sqlformat::Matches<int>("%d %d"));
static_assert(!sqlformat::Matches<int>("%x"));
static_assert(!sqlformat::Matches<double>("%f"));
static_assert(!sqlformat::Matches<>("trailing %"));

class SqliteUtilsTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string file = folder / "pool.db";
    Database database{ZynFilePath(ZynUtf8String(file))};
};

TEST_F(SqliteUtilsTest, NewFileIsPrivateAndEveryConnectionIsSetUp) {
    std::vector<std::unique_ptr<DatabaseHandle>> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(std::make_unique<DatabaseHandle>(database));
        DatabaseHandle& h = *handles.back();
        ASSERT_NE(nullptr, h.Connection());
        EXPECT_EQ(1, h.QueryInteger("PRAGMA synchronous"));
        EXPECT_EQ(1, h.QueryInteger("select CANONIZE('A') = 'a'"));
        EXPECT_EQ(1, h.QueryInteger("select 'Track 9' < 'Track 10' collate ZYNSORT"));
    }
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Whether another process finds a lock of this one on SQLite's lock bytes of the file (asked from a
// child process, which sees its parent's record locks as any other process would).
bool LockedForOtherProcesses(const std::string& file) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000000;  // the pending, reserved and shared bytes
        lock.l_len = 512;
        _exit(fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Closing any descriptor of a file drops every record lock the process holds on it: a new
// connection must not open the file outside SQLite while others hold their locks, or another
// process could take the file (and delete the write-ahead log) under them.
TEST_F(SqliteUtilsTest, ANewConnectionKeepsTheLocksOfTheOthers) {
    DatabaseHandle first(database);
    ASSERT_TRUE(first.Execute("create table T (a)", DB_HERE));
    ASSERT_EQ(0, first.QueryInteger("select count(*) from T"));
    ASSERT_TRUE(LockedForOtherProcesses(file)) << "an open connection in write-ahead-log mode holds a lock";
    DatabaseHandle second(database);
    ASSERT_NE(nullptr, second.Connection());
    EXPECT_TRUE(LockedForOtherProcesses(file)) << "the second connection's open dropped the first one's lock";
}

TEST_F(SqliteUtilsTest, PoolLimitIsLoggedNotEnforced) {
    LogCapture log;
    std::vector<std::unique_ptr<DatabaseHandle>> handles;
    for (int i = 0; i < 33; ++i) {
        handles.push_back(std::make_unique<DatabaseHandle>(database));
        ASSERT_NE(nullptr, handles.back()->Connection());
    }
    EXPECT_EQ(1u, log.AssertionCount("_usedHandles.size() <= _maxHandles"));
}

TEST_F(SqliteUtilsTest, LongestIdleConnectionIsReusedAndUnknownOnesAreRefused) {
    sqlite3* first = database.GetHandle();
    sqlite3* second = database.GetHandle();
    ASSERT_NE(first, second);
    sqlite3* a = first;
    sqlite3* b = second;
    ASSERT_TRUE(database.ReleaseHandle(a));
    EXPECT_EQ(nullptr, a);
    ASSERT_TRUE(database.ReleaseHandle(b));
    EXPECT_EQ(first, database.GetHandle());
    EXPECT_EQ(second, database.GetHandle());

    sqlite3* stranger = reinterpret_cast<sqlite3*>(&database);
    EXPECT_FALSE(database.ReleaseHandle(stranger));
    EXPECT_EQ(reinterpret_cast<sqlite3*>(&database), stranger);
    // Give both back so the pool closes them.
    a = first;
    b = second;
    EXPECT_TRUE(database.ReleaseHandle(a));
    EXPECT_TRUE(database.ReleaseHandle(b));
}

TEST_F(SqliteUtilsTest, QueriesReadColumnsByExactName) {
    LogCapture log;
    DatabaseHandle h(database);
    ASSERT_TRUE(h.Execute("create table T (Id integer primary key, Name text, Big integer, Empty text)", DB_HERE));
    ASSERT_TRUE(h.Execute("insert into T (Name, Big) values ('one', 5000000000)", DB_HERE));
    ASSERT_TRUE(h.Query("select * from T"));
    EXPECT_FALSE(h.Query("select 1"));  // one query at a time; the open one stays
    ASSERT_TRUE(h.NextRow(DB_HERE));
    EXPECT_TRUE(h.HasActiveStatement());
    EXPECT_EQ("one", h.GetString("Name"));
    EXPECT_EQ(5000000000LL, h.GetInteger64("Big"));
    EXPECT_TRUE(h.IsNull("Empty"));
    EXPECT_EQ("", h.GetString("Empty"));
    EXPECT_FALSE(h.IsNull("Id"));

    log.Clear();
    EXPECT_EQ("", h.GetString("name"));  // names are exact
    EXPECT_EQ(0, h.GetInteger("Missing"));
    EXPECT_TRUE(h.IsNull("Missing"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "DatabaseQuery::getColumnIndex(): unknown column <name>"));
    EXPECT_EQ(2u, log.Count(TRACE_ERROR, "DatabaseQuery::getColumnIndex(): unknown column <Missing>"));

    EXPECT_FALSE(h.NextRow(DB_HERE));
    h.EndQuery();
    EXPECT_FALSE(h.HasActiveStatement());

    log.Clear();
    EXPECT_FALSE(h.NextRow(DB_HERE));
    EXPECT_EQ("", h.GetString("Name"));
    EXPECT_EQ(0, h.GetInteger("Id"));
    h.EndQuery();
    EXPECT_EQ(4u, log.AssertionCount("_query.get()"));

    EXPECT_EQ(0, h.QueryInteger("select Id from T where Name = 'none'"));
    EXPECT_EQ(-1, h.QueryInteger("select from nowhere"));
    EXPECT_EQ(5000000000LL, h.QueryInteger64("select Big from T"));
    EXPECT_EQ(1, h.QueryInteger("select count(*) from T"));
}

TEST_F(SqliteUtilsTest, FormattedValuesRoundTrip) {
    DatabaseHandle h(database);
    ASSERT_TRUE(h.Execute("create table T (Id integer, Name text, Other text)", DB_HERE));
    const char* awkward = "It's 100% 'quoted' %d %q";
    ASSERT_TRUE(h.Execute(
        SqlFormat("insert into T values (%d, '%q', %Q)", 7, awkward, static_cast<const char*>(nullptr)), DB_HERE));
    ASSERT_TRUE(h.Query(SqlFormat("select * from T where Name = '%q' and Id = %lld", awkward, 7LL)));
    ASSERT_TRUE(h.NextRow(DB_HERE));
    EXPECT_EQ(awkward, h.GetString("Name"));
    EXPECT_TRUE(h.IsNull("Other"));
    h.EndQuery();
}

TEST_F(SqliteUtilsTest, Transactions) {
    LogCapture log;
    {
        DatabaseHandle h(database);
        ASSERT_TRUE(h.Execute("create table T (Id integer)", DB_HERE));
        EXPECT_FALSE(h.CommitTransaction());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "CommitTransaction(): out of context"));
        h.RollbackTransaction();
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "RollbackTransaction(): out of context"));
        ASSERT_TRUE(h.BeginTransaction());
        EXPECT_FALSE(h.BeginTransaction());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "BeginTransaction(): nested transaction error"));
        ASSERT_TRUE(h.Execute("insert into T values (1)", DB_HERE));
        ASSERT_TRUE(h.CommitTransaction());
        ASSERT_TRUE(h.BeginTransaction());
        ASSERT_TRUE(h.Execute("insert into T values (2)", DB_HERE));
        // The handle ends inside its transaction.
    }
    DatabaseHandle h(database);
    EXPECT_EQ(1, h.QueryInteger("select count(*) from T"));
    EXPECT_EQ(1, h.QueryInteger("select max(Id) from T"));
}

TEST_F(SqliteUtilsTest, ReturnCodesAreLoggedWithTheCallersPlace) {
    DatabaseHandle h(database);
    ASSERT_TRUE(h.Execute("create table T (Id integer primary key)", DB_HERE));
    ASSERT_TRUE(h.Execute("insert into T values (1)", DB_HERE));

    LogCapture log;
    struct Case {
        int code;
        unsigned line;
        const char* file;
        std::string message;
    } cases[] = {
        {SQLITE_IOERR, 12, "a.cpp",
         "Database Error: disk I/O error occurred - Try running with extended_result_codes.(a.cpp:12)"},
        {SQLITE_IOERR_READ, 13, "b.cpp",
         "Database Error: disk I/O error occurred, extended code: 266 (SQLITE_IOERR_READ). (b.cpp:13)"},
        {SQLITE_MISUSE, 14, nullptr, "Database Error: database misuse (???:14)"},
        {SQLITE_FULL, 0, nullptr, "Database Error: database or disk is full, code 13 (SQLITE_FULL)  (???:0)"},
        {SQLITE_CONSTRAINT_UNIQUE, 15, "c.cpp",
         "Database Error: Constraint Violation, extended code: 2067 (SQLITE_CONSTRAINT_UNIQUE) (c.cpp:15)"},
        {SQLITE_BUSY_SNAPSHOT, 17, "e.cpp",
         "Database Error: database busy, extended code: 517 (SQLITE_BUSY_SNAPSHOT) (e.cpp:17)"},
        {SQLITE_BUSY, 16, "d.cpp", "Database Error: database busy (d.cpp:16)"},
    };
    for (const Case& c : cases) {
        log.Clear();
        h.TraceReturnCode(c.code, c.line, c.file);
        EXPECT_EQ(c.code, h.LastReturnCode());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, c.message)) << log.Dump();
        EXPECT_EQ(1u, log.CountContaining("Database Error Detail: sql error ")) << log.Dump();
    }
    log.Clear();
    h.TraceReturnCode(SQLITE_DONE, 1, "x.cpp");
    h.TraceReturnCode(SQLITE_ROW, 1, "x.cpp");
    h.TraceReturnCode(SQLITE_OK, 1, "x.cpp");
    EXPECT_TRUE(log.Lines().empty());

    // A real constraint violation: the caller's file and line, then the detail.
    log.Clear();
    unsigned line = __LINE__ + 1;
    EXPECT_FALSE(h.Execute("insert into T values (1)", line, __FILE__));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                            "Database Error: Constraint Violation, extended code: 1555 (SQLITE_CONSTRAINT_PRIMARYKEY) "
                            "(tests/library/database/SqliteUtilsTest.cpp:" +
                                std::to_string(line) + ")"))
        << log.Dump();
    EXPECT_EQ(1u, log.Count(TRACE_DEBUG, "Database Error Detail: sql error 1555: <UNIQUE constraint failed: T.Id>"))
        << log.Dump();

    // A real busy answer: another connection holds the write lock.
    DatabaseHandle writer(database);
    ASSERT_TRUE(writer.BeginTransaction());
    ASSERT_TRUE(writer.Execute("insert into T values (2)", DB_HERE));
    log.Clear();
    EXPECT_FALSE(h.Execute("insert into T values (3)", 77, "busy.cpp"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Database Error: database busy (busy.cpp:77)")) << log.Dump();
    EXPECT_EQ(SQLITE_BUSY, h.LastReturnCode() & 0xFF);
    writer.RollbackTransaction();
}

// Another connection's write lock is waited for up to the busy timeout; once the pool's stop flag
// is set, a wait under way ends at once and later statements do not wait. The clock only bounds
// waits that must end (the busy timeout here is far longer).
TEST_F(SqliteUtilsTest, AStopEndsTheWaitForAnotherConnectionsLock) {
    {
        DatabaseHandle h(database);
        ASSERT_TRUE(h.Execute("create table T (Id integer primary key)", DB_HERE));
    }
    Database other{ZynFilePath(ZynUtf8String(file))};
    DatabaseHandle writer(other);
    ASSERT_TRUE(writer.BeginTransaction());
    ASSERT_TRUE(writer.Execute("insert into T values (1)", DB_HERE));

    // A short timeout is waited out, not skipped.
    database.SetBusyTimeout(300);
    auto began = std::chrono::steady_clock::now();
    {
        DatabaseHandle h(database);
        EXPECT_FALSE(h.Execute("insert into T values (2)", DB_HERE));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));

    database.SetBusyTimeout(20000);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    database.SetStopFlag(stop);
    std::atomic<bool> started{false};
    std::atomic<bool> inserted{true};
    std::thread waiting([&] {
        DatabaseHandle h(database);
        started = true;
        inserted = h.Execute("insert into T values (3)", DB_HERE);
    });
    while (!started) {
        std::this_thread::yield();
    }
    began = std::chrono::steady_clock::now();
    *stop = true;
    waiting.join();
    EXPECT_FALSE(inserted.load());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    // Stopped: no statement waits any more.
    began = std::chrono::steady_clock::now();
    {
        DatabaseHandle h(database);
        EXPECT_FALSE(h.Execute("insert into T values (4)", DB_HERE));
        EXPECT_EQ(SQLITE_BUSY, h.LastReturnCode() & 0xFF);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    writer.RollbackTransaction();
}

// A watch keeps the first result that says nothing about the data and, from then on, writes its
// thread's ERROR lines at DEBUG; other threads, a failure about the data and an assertion failure (a
// fault of the program, shown whatever came before it) are not touched.
TEST_F(SqliteUtilsTest, AFaultWatchKeepsTheFirstPassingFailureAndQuietsWhatFollowsOnItsThread) {
    DatabaseHandle h(database);
    ASSERT_TRUE(h.Execute("create table T (Id integer primary key)", DB_HERE));
    ASSERT_TRUE(h.Execute("insert into T values (1)", DB_HERE));
    DatabaseHandle writer(database);
    LogCapture log;
    {
        DatabaseFaultWatch watch;
        EXPECT_FALSE(h.Execute("insert into T values (1)", 10, "a.cpp"));
        EXPECT_EQ(0, watch.Fault());
        EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                                "Database Error: Constraint Violation, extended code: 1555 "
                                "(SQLITE_CONSTRAINT_PRIMARYKEY) (a.cpp:10)"))
            << log.Dump();

        ASSERT_TRUE(writer.BeginTransaction(true));
        EXPECT_FALSE(h.Execute("insert into T values (2)", 11, "b.cpp"));
        EXPECT_EQ(SQLITE_BUSY, watch.Fault());
        EXPECT_EQ(1u, log.Count(TRACE_DEBUG, "Database Error: database busy (b.cpp:11)")) << log.Dump();
        writer.RollbackTransaction();
        EXPECT_FALSE(h.Execute("insert into T values (1)", 13, "d.cpp"));  // a constraint again
        EXPECT_EQ(SQLITE_BUSY, watch.Fault()) << "the first one stays";
        ZYN_TRACE(TRACE_ERROR, "what follows");
        TRACE_ASSERT(1 + 1 == 3);
        EXPECT_EQ(1u, log.Count(TRACE_DEBUG, "what follows"));
        EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Assertion failure <1 + 1 == 3>"));
        std::thread([] { ZYN_TRACE(TRACE_ERROR, "another thread"); }).join();
    }
    ZYN_TRACE(TRACE_ERROR, "after the watch");
    std::vector<std::string> errors;
    for (const testsupport::LogLine& line : log.Lines()) {
        if (line.level == TRACE_ERROR) {
            errors.push_back(line.message);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Database Error: Constraint Violation, extended code: 1555 "
                                        "(SQLITE_CONSTRAINT_PRIMARYKEY) (a.cpp:10)",
                                        "Assertion failure <1 + 1 == 3>", "another thread", "after the watch"}),
              errors);
    EXPECT_EQ("database is locked (SQLITE_BUSY, 5)", ResultInWords(SQLITE_BUSY));
    EXPECT_EQ("disk I/O error (SQLITE_IOERR_WRITE, 778)", ResultInWords(SQLITE_IOERR_WRITE));
}

// One classification of SQLite's results serves both callers: a folder pass fails as a whole only
// on a passing failure, and the check of an existing file keeps the file on anything but a finding.
// Where they differ (an unexpected result) each takes the side that loses nothing.
TEST(SqliteResultKindTest, EveryResultHasOneKindAndBothCallersReadItTheirWay) {
    using K = ResultKind;
    const struct {
        int code;
        K kind;
    } cases[] = {
        {SQLITE_OK, K::Success},
        {SQLITE_ROW, K::Success},
        {SQLITE_DONE, K::Success},
        {SQLITE_ERROR, K::AboutTheRequest},
        {SQLITE_CONSTRAINT_PRIMARYKEY, K::AboutTheRequest},
        {SQLITE_MISUSE, K::AboutTheRequest},
        {SQLITE_CORRUPT, K::DamagedFile},
        {SQLITE_NOTADB, K::DamagedFile},
        {SQLITE_BUSY, K::Passing},
        {SQLITE_BUSY_SNAPSHOT, K::Passing},
        {SQLITE_LOCKED, K::Passing},
        {SQLITE_IOERR_WRITE, K::Passing},
        {SQLITE_IOERR_SHMSIZE, K::Passing},
        {SQLITE_FULL, K::Passing},
        {SQLITE_CANTOPEN_ISDIR, K::Passing},
        {SQLITE_READONLY_DIRECTORY, K::Passing},
        {SQLITE_PERM, K::Passing},
        {SQLITE_NOMEM, K::Passing},
        {SQLITE_PROTOCOL, K::Passing},
        {SQLITE_NOLFS, K::Passing},
        {SQLITE_INTERNAL, K::Unexpected},
        {SQLITE_ABORT, K::Unexpected},
        {SQLITE_INTERRUPT, K::Unexpected},
        {SQLITE_NOTFOUND, K::Unexpected},
        {SQLITE_EMPTY, K::Unexpected},
        {SQLITE_SCHEMA, K::Unexpected},
        {SQLITE_TOOBIG, K::Unexpected},
        {SQLITE_MISMATCH, K::Unexpected},
        {SQLITE_AUTH, K::Unexpected},
        {SQLITE_FORMAT, K::Unexpected},
        {SQLITE_RANGE, K::Unexpected},
        {SQLITE_NOTICE, K::Unexpected},
        {SQLITE_WARNING, K::Unexpected},
        {99, K::Unexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ResultInWords(c.code));
        EXPECT_EQ(c.kind, ClassifyResult(c.code));
        EXPECT_EQ(c.kind == K::Passing, IsPassingFailure(c.code));
        EXPECT_EQ(c.kind == K::Passing || c.kind == K::Unexpected, IsReadFailure(c.code));
        EXPECT_EQ(c.kind == K::DamagedFile, IsCorruptFile(c.code));
    }
}

TEST_F(SqliteUtilsTest, StatementsWithoutAConnectionOrText) {
    LogCapture log;
    DatabaseHandle h(database);
    DatabaseStatement empty(h, "");
    EXPECT_FALSE(empty.IsPrepared());
    EXPECT_FALSE(empty.Execute(DB_HERE));
    EXPECT_EQ(1u, log.Count(TRACE_DEBUG, "SqliteDatabase: Query(): prepare query <> failed or is empty"));
    EXPECT_GE(log.AssertionCount("_stmt"), 2u);

    log.Clear();
    EXPECT_TRUE(executeSimpleStatement(h.Connection(), "create table S (x)"));
    EXPECT_FALSE(executeSimpleStatement(h.Connection(), "create nonsense"));
    EXPECT_EQ(1u, log.CountContaining("SqliteDatabase: <create nonsense> failed. Error: 1"));

    DatabaseStatement insert(h, "insert into S values (?)");
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(insert.BindInteger(1, i));
        ASSERT_TRUE(insert.Execute(DB_HERE));
        ASSERT_TRUE(insert.Reset());
    }
    EXPECT_EQ(6, h.QueryInteger("select sum(x) from S"));
    EXPECT_EQ(1, h.GetChangedRowCount());
}

// A statement run row after row keeps its bindings: an integer bound again with the value it holds
// is not bound twice, and a text bound in its place in between is never left standing.
TEST_F(SqliteUtilsTest, RowsOfOneStatementGetEveryValueBound) {
    DatabaseHandle h(database);
    ASSERT_TRUE(executeSimpleStatement(h.Connection(), "create table R (n, a, b)"));
    DatabaseStatement insert(h, "insert into R values (?1, ?2, ?3)");
    const std::string texts[] = {"first", "second"};
    struct Row {
        int n;
        bool aIsText;
        long long a;
        int b;
    };
    const Row rows[] = {
        {1, false, 7, 0}, {2, false, 7, 0}, {3, true, 0, 0}, {4, false, 7, 5}, {5, false, 1LL << 40, 5}};
    for (const Row& row : rows) {
        ASSERT_TRUE(insert.BindInteger(1, row.n));
        if (row.aIsText) {
            ASSERT_TRUE(insert.BindKeptText(2, texts[row.n % 2].c_str()));
        } else {
            ASSERT_TRUE(insert.BindInteger64(2, row.a));
        }
        ASSERT_TRUE(insert.BindInteger(3, row.b));
        ASSERT_TRUE(insert.Execute(DB_HERE));
        insert.Rewind();
    }
    ASSERT_TRUE(h.Query("select group_concat(n || ':' || a || ':' || b, ' ') as Rows from R"));
    ASSERT_TRUE(h.NextRow(DB_HERE));
    EXPECT_EQ(h.GetString("Rows"), "1:7:0 2:7:0 3:second:0 4:7:5 5:1099511627776:5");
    h.EndQuery();
}

// Statements a connection prepared are kept by their text for its next users: taken back reset
// (no read lock kept) and unbound, a second user of the same text at once gets one of its own,
// at most kMostKept are kept, and the pool closes its connections with them cleanly.
TEST_F(SqliteUtilsTest, AConnectionKeepsItsStatementsResetAndUnbound) {
    const auto statements = [](sqlite3* connection) {
        int count = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s != nullptr;
             s = sqlite3_next_stmt(connection, s)) {
            ++count;
        }
        return count;
    };
    LogCapture log;
    {
        Database pool{ZynFilePath(ZynUtf8String(folder / "kept.db"))};
        DatabaseHandle h(pool);
        ASSERT_TRUE(h.Execute("create table K (n)", DB_HERE));
        const char* insert = "insert into K values (?1)";
        {
            DatabaseStatement first(h, insert);
            ASSERT_TRUE(first.BindInteger(1, 7));
            ASSERT_TRUE(first.Execute(DB_HERE));
        }
        const int kept = statements(h.Connection());
        {
            DatabaseStatement again(h, insert);
            EXPECT_EQ(statements(h.Connection()), kept) << "the kept statement is used again";
            ASSERT_TRUE(again.Execute(DB_HERE));  // nothing bound: null, not the 7 of before
            DatabaseStatement atOnce(h, insert);
            EXPECT_EQ(statements(h.Connection()), kept + 1);
            ASSERT_TRUE(atOnce.BindInteger(1, 8));
            ASSERT_TRUE(atOnce.Execute(DB_HERE));
        }
        EXPECT_EQ(h.QueryInteger("select count(*) from K where n is null"), 1);
        EXPECT_EQ(h.QueryInteger("select count(*) from K where n = 8"), 1);
        {
            DatabaseQuery rows(h, "select n from K");
            ASSERT_TRUE(rows.NextRow(DB_HERE));  // left after its first row
        }
        EXPECT_FALSE(h.HasActiveStatement());
        for (int i = 0; i < static_cast<int>(KeptStatements::kMostKept) + 20; ++i) {
            h.QueryInteger(SqlFormat("select %d", i));
        }
        EXPECT_LE(statements(h.Connection()), static_cast<int>(KeptStatements::kMostKept));
        EXPECT_EQ(h.Kept()->Size(), KeptStatements::kMostKept);
    }
    EXPECT_FALSE(log.Contains("while closing database"));
}

}  // namespace

// A table like XFILES: an insert into it keeps a statement journal of the pages it changes, since
// its trigger writes the row again with a function's value.
void MakeTriggeredTable(DatabaseHandle& h, int keys) {
    ASSERT_TRUE(h.Execute("create table S (K text not null)", DB_HERE));
    ASSERT_TRUE(h.Execute("create table T (Id integer primary key autoincrement, K text not null, Scanned text)",
                          DB_HERE));
    ASSERT_TRUE(h.Execute("create unique index T_K on T(K)", DB_HERE));
    ASSERT_TRUE(h.Execute("create trigger T_SCANNED after insert on T begin update T set Scanned = datetime('now') "
                          "where rowid = new.rowid; end",
                          DB_HERE));
    // Long keys in no order, so that a second key beside each one changes every page of the index.
    ASSERT_TRUE(h.Execute(SqlFormat("with recursive n(i) as (select 1 union all select i + 1 from n where i < %d) "
                                    "insert into S select printf('%%08x', (i * 2654435761) %% 4294967296) || "
                                    "printf('%%.100c', 'k') from n",
                                    keys),
                          DB_HERE));
    ASSERT_TRUE(h.Execute("insert into T (K) select K from S", DB_HERE));
}

// With SQLite's own room for a statement journal in memory (64 KiB), one statement that outgrew it
// moved the journal into a temporary file for the rest of the transaction, and every later insert
// wrote its pages there too. Here one insert journals about 300 KiB, and a hundred inserts follow
// it: nothing is written outside the database's own files.
TEST(SqliteStatementJournalTest, AStatementJournalOfAFewHundredKiBStaysInMemory) {
    librarytest::FaultVfs counting;  // sets SQLite up first, as the program's first connection does
    ScratchFolder folder;
    Database database{ZynFilePath(ZynUtf8String(folder / "journal.db"))};
    DatabaseHandle h(database);
    MakeTriggeredTable(h, 1000);
    const uint64_t before = counting.otherBytesWritten;
    ASSERT_TRUE(h.BeginTransaction());
    ASSERT_TRUE(h.Execute("insert into T (K) select K || '+' from S", DB_HERE));
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(h.Execute(SqlFormat("insert into T (K) select K || '%d' from S where rowid = %d", i, 1 + 9 * i),
                              DB_HERE));
    }
    ASSERT_TRUE(h.CommitTransaction());
    EXPECT_EQ(2100, h.QueryInteger("select count(*) from T where Scanned is not null"));
    EXPECT_EQ(before, counting.otherBytesWritten) << "written into temporary files";
}

// A statement inside a transaction that changes ten thousand rows (a first listing of ten thousand
// songs, the end of a download clearing its list, a removed folder marking all its songs) succeeds,
// its journal in memory. With room for more than 128 KiB before the journal moved into a file, the
// move failed as if the disk were full: SQLite's file layer writes at most 128 KiB less a byte in
// one call.
TEST(SqliteStatementJournalTest, AStatementThatChangesTenThousandRowsInATransactionSucceeds) {
    librarytest::FaultVfs counting;
    ScratchFolder folder;
    Database database{ZynFilePath(ZynUtf8String(folder / "journal.db"))};
    DatabaseHandle h(database);
    MakeTriggeredTable(h, 10000);
    const uint64_t before = counting.otherBytesWritten;
    for (const char* statement : {"insert into T (K) select K || '#' from S", "update T set K = K || '!'"}) {
        SCOPED_TRACE(statement);
        ASSERT_TRUE(h.BeginTransaction());
        ASSERT_TRUE(h.Execute(SqlFormat("insert into T (K) values ('before %q')", statement), DB_HERE));
        EXPECT_TRUE(h.Execute(statement, DB_HERE));
        ASSERT_TRUE(h.CommitTransaction());
    }
    EXPECT_EQ(20002, h.QueryInteger("select count(*) from T where K like '%!'"));
    EXPECT_EQ(before, counting.otherBytesWritten) << "written into temporary files";
}
