/*
 * Checks how SqliteDatabase::InitializeDatabase treats an existing file, through a subclass that
 * records each hook the base calls: the reset question with the stored creation date, each
 * single-version upgrade step, table creation and the post-initialization call. A table of
 * starting files decides whether the file is kept and upgraded step by step or unlinked and
 * rebuilt at the code version. In every case the SCHEMA table ends with one row holding the
 * version, signature, creation date and maintenance date. The helpers read the file through plain
 * sqlite3 connections, apart from the class under test.
 */
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "library/database/SqliteDatabase.h"

using testsupport::LogCapture;
using testsupport::ScratchFolder;

namespace {

// Cases store versions below, equal to and above this one.
constexpr int kCodeVersion = 5;
// The injected clock returns this, so a rebuilt file's CreationDate and MaintenanceDate must equal
// it.
constexpr int64_t kNow = 1700000000;

// Records the upgrade steps it is offered; can refuse one or ask for a reset.
class RecordingDatabase : public SqliteDatabase {
public:
    RecordingDatabase() : SqliteDatabase([] { return kNow; }) {}

    std::vector<std::pair<int, int>> upgrades;
    std::vector<int64_t> resetQuestions;
    std::vector<bool> postCalls;
    bool askReset = false;
    // With -1 no step is refused, since every step in these cases starts at 0 or more.
    int refuseFrom = -1;

protected:
    bool NeedToResetDatabase(DatabaseHandle&, int64_t creationDate) override {
        resetQuestions.push_back(creationDate);
        return askReset;
    }
    // Each accepted step creates table STEP<to>; a refused step returns false and changes nothing.
    bool UpgradeSchema(DatabaseHandle& handle, int from, int to) override {
        upgrades.emplace_back(from, to);
        if (from == refuseFrom) {
            return false;
        }
        return handle.Execute(SqlFormat("create table STEP%d (x)", to), DB_HERE);
    }
    bool InitializeTables(DatabaseHandle& handle) override { return handle.Execute("create table DATA (x)", DB_HERE); }
    // One call is expected per initialization, with isNew true only when the file was rebuilt.
    bool PostInitializationProcessing(DatabaseHandle&, bool isNew) override {
        postCalls.push_back(isNew);
        return true;
    }
};

// Missing means no file, NoSchemaTable means only MARKER, EmptySchemaTable means a SCHEMA table
// with no row, and Version means one SCHEMA row at the case's version.
enum class Start { Missing, NoSchemaTable, EmptySchemaTable, Version };

void Exec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Returns the first column of the first row, or -1 when the statement does not prepare or yields
// no row.
long long QueryValue(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// True only when exactly one sqlite_master entry has this name.
bool HasTable(const std::string& file, const std::string& name) {
    return QueryValue(file, "select count(*) from sqlite_master where name = '" + name + "'") == 1;
}

TEST(SqliteDatabaseTest, InitializeDatabaseDecidesKeepUpgradeOrRebuild) {
    using Steps = std::vector<std::pair<int, int>>;
    // Example: "older" stores 2 and expects steps (2,3), (3,4), (4,5) with the file kept. "fails
    // half-way" refuses from 3, so (3,4) is the last step tried and the file is rebuilt. A missing
    // or empty SCHEMA table reads as version 0, and refusing (0,1) forces a rebuild. A stored 6
    // above 5 gets neither a question nor a step.
    struct Case {
        const char* name;
        Start start;
        int version;
        bool askReset;
        int refuseFrom;
        Steps upgrades;
        bool kept;  // the existing file (its MARKER table) survives
    } cases[] = {
        {"missing", Start::Missing, 0, false, -1, {}, false},
        {"same version", Start::Version, 5, false, -1, {}, true},
        {"same version, reset", Start::Version, 5, true, -1, {}, false},
        {"older", Start::Version, 2, false, -1, {{2, 3}, {3, 4}, {4, 5}}, true},
        {"older, reset", Start::Version, 2, true, -1, {}, false},
        {"older, fails half-way", Start::Version, 2, false, 3, {{2, 3}, {3, 4}}, false},
        {"no SCHEMA table", Start::NoSchemaTable, 0, false, 0, {{0, 1}}, false},
        {"empty SCHEMA table", Start::EmptySchemaTable, 0, false, 0, {{0, 1}}, false},
        {"newer", Start::Version, 6, false, -1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string file = folder / "versioned.db";
        if (c.start != Start::Missing) {
            std::string sql = "create table MARKER (x);";
            if (c.start != Start::NoSchemaTable) {
                sql +=
                    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, "
                    "CreationDate integer, MaintenanceDate integer );";
            }
            if (c.start == Start::Version) {
                sql += "insert into SCHEMA values (" + std::to_string(c.version) + ", 77, 1234, 1234);";
            }
            Exec(file, sql);
        }
        LogCapture log;
        RecordingDatabase db;
        db.askReset = c.askReset;
        db.refuseFrom = c.refuseFrom;
        ASSERT_TRUE(db.InitializeDatabase(ZynFilePath(ZynUtf8String(file)), kCodeVersion)) << log.Dump();

        EXPECT_EQ(c.upgrades, db.upgrades);
        // The reset question is only asked of an existing file whose stored version is not above
        // 5.
        bool offered = c.start != Start::Missing && c.version <= kCodeVersion;
        EXPECT_EQ(offered ? 1u : 0u, db.resetQuestions.size());
        // Only a stored row has the creation date 1234 to compare.
        if (offered && c.start == Start::Version) {
            EXPECT_EQ(1234, db.resetQuestions[0]);
        }
        EXPECT_EQ(c.kept, HasTable(file, "MARKER"));
        EXPECT_EQ(!c.kept, db.IsNewDatabase());
        EXPECT_EQ(std::vector<bool>{!c.kept}, db.postCalls);
        EXPECT_EQ(kCodeVersion, QueryValue(file, "select SchemaVersion from SCHEMA"));
        EXPECT_EQ(1, QueryValue(file, "select count(*) from SCHEMA"));
        // Any existing file that is not kept must be reported once as unlinked.
        bool unlinked = c.start != Start::Missing && !c.kept;
        EXPECT_EQ(unlinked ? 1u : 0u, log.Count(TRACE_INFO, "SqliteDatabase:  <" + file + "> need to be unlinked"));
        // A kept file keeps its signature 77 and maintenance date 1234. A rebuilt one gets a
        // positive signature written to SCHEMA, both dates at kNow, 4096-byte pages and owner-only
        // mode 0600.
        if (c.kept) {
            EXPECT_EQ(77, db.GetDatabaseSignature());
            EXPECT_EQ(1234, db.GetMaintenanceDate());
        } else {
            EXPECT_TRUE(HasTable(file, "DATA"));
            EXPECT_GT(db.GetDatabaseSignature(), 0);
            EXPECT_EQ(db.GetDatabaseSignature(), QueryValue(file, "select Signature from SCHEMA"));
            EXPECT_EQ(kNow, QueryValue(file, "select CreationDate from SCHEMA"));
            EXPECT_EQ(kNow, QueryValue(file, "select MaintenanceDate from SCHEMA"));
            EXPECT_EQ(4096, QueryValue(file, "PRAGMA page_size"));
            struct stat st {};
            ASSERT_EQ(0, stat(file.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 0777);
            EXPECT_EQ(1u, log.Count(TRACE_INFO, "SqliteDatabase <" + file + "> database initialized with SCHEMA 5"));
        }
    }
}

TEST(SqliteDatabaseTest, SecondCallWarnsAndLeavesTheFile) {
    ScratchFolder folder;
    std::string file = folder / "twice.db";
    RecordingDatabase db;
    ASSERT_TRUE(db.InitializeDatabase(ZynFilePath(ZynUtf8String(file)), kCodeVersion));
    Exec(file, "create table LATER (x)");
    LogCapture log;
    // The second call still returns true but only warns: LATER survives and no second
    // post-initialization call happens.
    EXPECT_TRUE(db.InitializeDatabase(ZynFilePath(ZynUtf8String(file)), kCodeVersion));
    EXPECT_EQ(1u, log.Count(TRACE_WARNING, "SqliteDatabase: InitializeDatabase() invoked more than once"));
    EXPECT_TRUE(HasTable(file, "LATER"));
    EXPECT_EQ(1u, db.postCalls.size());
}

TEST(SqliteDatabaseTest, FailuresToStart) {
    LogCapture log;
    RecordingDatabase empty;
    EXPECT_FALSE(empty.InitializeDatabase(ZynFilePath(), kCodeVersion));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "SqliteDatabase init FAILURE: database file path is empty"));

    // A readable file that nobody, not even root, can delete: it is not a database, so it must go.
    RecordingDatabase undeletable;
    undeletable.askReset = true;
    // An unlinkable path must fail with the cannot-unlink error rather than be kept.
    EXPECT_FALSE(undeletable.InitializeDatabase(ZynFilePath(u"/proc/self/status"), kCodeVersion));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "SqliteDatabase init FAILURE: cannot unlink file </proc/self/status>"));
}

TEST(SqliteDatabaseTest, SignatureAndMaintenanceDateRenew) {
    ScratchFolder folder;
    std::string file = folder / "renew.db";
    int64_t now = kNow;
    // The clock reads through a pointer so that the test can move time after initialization; no
    // tables are created.
    struct Clocked : SqliteDatabase {
        explicit Clocked(int64_t* now) : SqliteDatabase([now] { return *now; }) {}
        bool InitializeTables(DatabaseHandle&) override { return true; }
    } db(&now);
    ASSERT_TRUE(db.InitializeDatabase(ZynFilePath(ZynUtf8String(file)), 1));
    DatabaseHandle handle(db.GetDatabase());
    int first = db.GetDatabaseSignature();
    // Renewal must yield a different signature that is not negative and is also stored in SCHEMA.
    ASSERT_TRUE(db.RenewDatabaseSignature(handle));
    EXPECT_NE(first, db.GetDatabaseSignature());
    EXPECT_GE(db.GetDatabaseSignature(), 0);
    // Moves the clock 14 days on (1209600 seconds); SetMaintenanceDate stores the current clock
    // value both in memory and in SCHEMA.
    now = kNow + 86400LL * 14;
    db.SetMaintenanceDate(handle);
    EXPECT_EQ(now, db.GetMaintenanceDate());
    EXPECT_EQ(now, handle.QueryInteger64("select MaintenanceDate from SCHEMA"));
    EXPECT_EQ(db.GetDatabaseSignature(), handle.QueryInteger("select Signature from SCHEMA"));
}

}  // namespace
