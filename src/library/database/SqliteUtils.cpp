#include "library/database/SqliteUtils.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "base/Trace.h"
#include "base/TraceSource.h"
#include "base/ZynNativePath.h"
#include "library/database/DatabaseStop.h"
#include "library/database/ZynSortCollation.h"

// ---------------------------------------------------------------------------------------------
// SqlText

SqlText& SqlText::operator=(SqlText&& other) noexcept {
    if (this != &other) {
        sqlite3_free(_text);
        _text = other._text;
        other._text = nullptr;
    }
    return *this;
}

SqlText::~SqlText() { sqlite3_free(_text); }

SqlText sqlformat::FormatChecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = sqlite3_vmprintf(format, args);
    va_end(args);
    if (text == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase: out of memory building <%s>", format);
    }
    return SqlText(text);
}

// ---------------------------------------------------------------------------------------------
// Database

namespace {

// The OS name of the database file, made absolute: SQLite may take a name beginning "file:" as a
// URI. Empty when the path has no OS name.
std::string AbsoluteName(const ZynFilePath& path) {
    ZynNativePath native(path);
    if (!native.ok() || native.str().empty()) {
        return std::string();
    }
    if (native.str()[0] == '/') {
        return native.str();
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return std::string();
    }
    std::string name(cwd);
    if (name.empty() || name.back() != '/') {
        name += '/';
    }
    return name + native.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KeptStatements

KeptStatements::~KeptStatements() { Clear(); }

sqlite3_stmt* KeptStatements::Take(const char* sql) {
    const std::string_view text(sql);
    for (auto it = _kept.begin(); it != _kept.end(); ++it) {
        if (it->first.size() == text.size() && it->first == text) {
            sqlite3_stmt* statement = it->second;
            _kept.erase(it);
            return statement;
        }
    }
    return nullptr;
}

void KeptStatements::Give(sqlite3_stmt* statement) {
    if (statement == nullptr) {
        return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    _kept.emplace_front(sqlite3_sql(statement), statement);
    while (_kept.size() > kMostKept) {
        sqlite3_finalize(_kept.back().second);
        _kept.pop_back();
    }
}

void KeptStatements::Clear() {
    for (auto& [sql, statement] : _kept) {
        sqlite3_finalize(statement);
    }
    _kept.clear();
}

// ---------------------------------------------------------------------------------------------
// Database

Database::Database(const ZynFilePath& path) : _path(path) {}

namespace {
std::atomic<bool> g_everyWaitStopped{false};
}  // namespace

void StopEveryDatabaseWait() { g_everyWaitStopped.store(true); }
void ResumeEveryDatabaseWait() { g_everyWaitStopped.store(false); }
bool EveryDatabaseWaitStopped() { return g_everyWaitStopped.load(); }

int Database::BusyWait(void* pool, int count) {
    // SQLite's own steps: short at first, then 100 ms at a time.
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kStepCount = static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0]));
    const auto* database = static_cast<const Database*>(pool);
    if (database->Stopping() || EveryDatabaseWaitStopped()) {
        return 0;
    }
    int waited = 0;
    for (int i = 0; i < std::min(count, kStepCount); ++i) {
        waited += kSteps[i];
    }
    if (count > kStepCount) {
        waited += kSteps[kStepCount - 1] * (count - kStepCount);
    }
    const int step =
        std::min(count < kStepCount ? kSteps[count] : kSteps[kStepCount - 1], database->_busyTimeoutMs.load() - waited);
    if (step <= 0) {
        return 0;
    }
    sqlite3_sleep(step);
    return database->Stopping() || EveryDatabaseWaitStopped() ? 0 : 1;
}

Database::~Database() {
    PThreadMutexLock lock(_mutex);
    TRACE_ASSERT(_usedHandles.empty());
    int closed = 0;
    for (sqlite3* connection : _idleHandles) {
        auto kept = _keptStatements.find(connection);
        if (kept != _keptStatements.end()) {
            kept->second->Clear();
        }
        int code = sqlite3_close(connection);
        if (code != SQLITE_OK) {
            ZYN_TRACE(TRACE_ERROR, "Error %d while closing database at %s", code,
                      ZynNativePath::Display(_path).c_str());
        }
        ++closed;
    }
    ZYN_TRACE(TRACE_INFO, "Closed %d database handles for %s", closed, ZynNativePath::Display(_path).c_str());
    _idleHandles.clear();
    _usedHandles.clear();
    _keptStatements.clear();
}

void Database::ConfigureProcess() {
    static std::once_flag configured;
    std::call_once(configured, [] {
        // SQLite's own allocation statistics take a process-wide lock on every allocation; nothing
        // reads them.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // Inside a transaction, a statement that may fail after its first write keeps the pages it
        // changes in a statement journal, so that it can be undone alone: every insert into XFILES
        // is one (the file format's trigger writes the row again with a function's value), and so
        // is every write joined to an open batch as a savepoint. They stay in memory (see
        // kStatementJournalInMemory).
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
        // No page cache starts with a block of its own (20 pages, about 80 KB): a temporary table or
        // index that a statement builds and drops at each run took one, which the allocator gave
        // back to the system and took again every time. Pages are allocated as they are needed.
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    });
}

sqlite3* Database::Open() {
    std::string name = AbsoluteName(_path);
    if (name.empty()) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase: GetHandle() failed to connect - %s",
                  "the database path has no file-system name");
        return nullptr;
    }
    // A new file holds paths, tags and upload addresses: only its owner may read it. SQLite gives
    // its journal the same mode. Only a missing file is made here: closing a descriptor of an
    // existing one would drop every lock this process's open connections hold on it, and another
    // process could then take the file, and delete its write-ahead log, from under them.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    ConfigureProcess();
    // A connection serves one handle at a time, and handles pass between threads only through the
    // pool's lock, so SQLite need not lock each connection on every call.
    sqlite3* connection = nullptr;
    int code = sqlite3_open_v2(name.c_str(), &connection,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    _lastOpenError = code;
    if (code != SQLITE_OK) {
        if (connection != nullptr) {
            _lastOpenError = sqlite3_extended_errcode(connection);
        }
        DatabaseFaultWatch::Note(_lastOpenError);
        ZYN_TRACE(_quiet ? TRACE_DEBUG : TRACE_ERROR, "SqliteDatabase: GetHandle() failed to connect - %s",
                  connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(code));
        sqlite3_close(connection);
        return nullptr;
    }
    code = sqlite3_create_collation(connection, "ZYNSORT", SQLITE_UTF8, nullptr, ZynSortCompare);
    if (code == SQLITE_OK) {
        code = sqlite3_create_function(connection, "CANONIZE", 1, SQLITE_UTF8, nullptr, Sqlite3ZynCanonize, nullptr,
                                       nullptr);
    }
    if (code != SQLITE_OK) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase: GetHandle() failed to create collation - %s",
                  sqlite3_errmsg(connection));
        sqlite3_close(connection);
        return nullptr;
    }
    // The write-ahead log is a property of the file: the first connection switches it, later ones
    // find it set. With it, synchronous=1 (NORMAL) syncs at checkpoints, not at every commit.
    executeSimpleStatement(connection, "PRAGMA journal_mode=WAL", _quiet);
    executeSimpleStatement(connection, "PRAGMA synchronous=1", _quiet);
    return connection;
}

sqlite3* Database::GetHandle(KeptStatements** kept) {
    PThreadMutexLock lock(_mutex);
    sqlite3* connection = nullptr;
    if (!_idleHandles.empty()) {
        connection = _idleHandles.front();
        _idleHandles.pop_front();
    } else {
        connection = Open();
        if (connection == nullptr) {
            return nullptr;
        }
    }
    sqlite3_extended_result_codes(connection, 1);
    // Set as the connection is lent, after the settings of a new one: the caller's statements wait.
    if (_busyTimeoutMs.load() > 0) {
        sqlite3_busy_handler(connection, &Database::BusyWait, this);
    } else {
        sqlite3_busy_handler(connection, nullptr, nullptr);
    }
    _usedHandles.push_back(connection);
    TRACE_ASSERT(_usedHandles.size() <= _maxHandles);
    if (kept != nullptr) {
        std::unique_ptr<KeptStatements>& statements = _keptStatements[connection];
        if (!statements) {
            statements = std::make_unique<KeptStatements>();
        }
        *kept = statements.get();
    }
    return connection;
}

bool Database::ReleaseHandle(sqlite3*& adoptedHandleIfNoError) {
    TRACE_ASSERT(adoptedHandleIfNoError != NULL);
    PThreadMutexLock lock(_mutex);
    for (auto it = _usedHandles.begin(); it != _usedHandles.end(); ++it) {
        if (*it == adoptedHandleIfNoError) {
            _usedHandles.erase(it);
            _idleHandles.push_back(adoptedHandleIfNoError);
            adoptedHandleIfNoError = nullptr;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// executeSimpleStatement

bool executeSimpleStatement(sqlite3* connection, const char* sql, bool quiet) {
    sqlite3_stmt* stmt = nullptr;
    int code = sqlite3_prepare_v2(connection, sql, -1, &stmt, nullptr);
    if (code != SQLITE_OK) {
        ZYN_TRACE(quiet ? TRACE_DEBUG : TRACE_ERROR, "SqliteDatabase: <%s> failed. Error: %d (%s)", sql, code,
                  sqlite3_errstr(code));
        return false;
    }
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Result names

const char* ExtendedName(int code) {
    switch (code) {
#define ZYN_SQLITE_CODE(name) \
    case name:                \
        return #name;
        ZYN_SQLITE_CODE(SQLITE_OK)
        ZYN_SQLITE_CODE(SQLITE_ERROR)
        ZYN_SQLITE_CODE(SQLITE_PERM)
        ZYN_SQLITE_CODE(SQLITE_BUSY)
        ZYN_SQLITE_CODE(SQLITE_BUSY_SNAPSHOT)
        ZYN_SQLITE_CODE(SQLITE_BUSY_RECOVERY)
        ZYN_SQLITE_CODE(SQLITE_LOCKED)
        ZYN_SQLITE_CODE(SQLITE_NOMEM)
        ZYN_SQLITE_CODE(SQLITE_READONLY)
        ZYN_SQLITE_CODE(SQLITE_READONLY_DBMOVED)
        ZYN_SQLITE_CODE(SQLITE_READONLY_CANTINIT)
        ZYN_SQLITE_CODE(SQLITE_READONLY_DIRECTORY)
        ZYN_SQLITE_CODE(SQLITE_IOERR)
        ZYN_SQLITE_CODE(SQLITE_IOERR_READ)
        ZYN_SQLITE_CODE(SQLITE_IOERR_SHORT_READ)
        ZYN_SQLITE_CODE(SQLITE_IOERR_WRITE)
        ZYN_SQLITE_CODE(SQLITE_IOERR_FSYNC)
        ZYN_SQLITE_CODE(SQLITE_IOERR_TRUNCATE)
        ZYN_SQLITE_CODE(SQLITE_IOERR_FSTAT)
        ZYN_SQLITE_CODE(SQLITE_IOERR_LOCK)
        ZYN_SQLITE_CODE(SQLITE_IOERR_ACCESS)
        ZYN_SQLITE_CODE(SQLITE_IOERR_SHMOPEN)
        ZYN_SQLITE_CODE(SQLITE_IOERR_SHMSIZE)
        ZYN_SQLITE_CODE(SQLITE_IOERR_SHMLOCK)
        ZYN_SQLITE_CODE(SQLITE_IOERR_SHMMAP)
        ZYN_SQLITE_CODE(SQLITE_IOERR_NOMEM)
        ZYN_SQLITE_CODE(SQLITE_CORRUPT)
        ZYN_SQLITE_CODE(SQLITE_FULL)
        ZYN_SQLITE_CODE(SQLITE_CANTOPEN)
        ZYN_SQLITE_CODE(SQLITE_CANTOPEN_ISDIR)
        ZYN_SQLITE_CODE(SQLITE_CANTOPEN_FULLPATH)
        ZYN_SQLITE_CODE(SQLITE_PROTOCOL)
        ZYN_SQLITE_CODE(SQLITE_CONSTRAINT)
        ZYN_SQLITE_CODE(SQLITE_CONSTRAINT_UNIQUE)
        ZYN_SQLITE_CODE(SQLITE_CONSTRAINT_PRIMARYKEY)
        ZYN_SQLITE_CODE(SQLITE_CONSTRAINT_NOTNULL)
        ZYN_SQLITE_CODE(SQLITE_MISUSE)
        ZYN_SQLITE_CODE(SQLITE_NOTADB)
        ZYN_SQLITE_CODE(SQLITE_ROW)
        ZYN_SQLITE_CODE(SQLITE_DONE)
#undef ZYN_SQLITE_CODE
        default:
            break;
    }
    return "SQLITE_?";
}

const char* ResultName(int code) { return sqlite3_errstr(code); }

std::string ResultInWords(int code) {
    return std::string(ResultName(code)) + " (" + ExtendedName(code) + ", " + std::to_string(code) + ")";
}

ResultKind ClassifyResult(int code) {
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ResultKind::Success;
        // The file was read; what was asked was refused: the SQL (no such table or column, which the
        // check of an existing file takes as version 0), the data it carried (a constraint), or the
        // call itself (a fault of the program, not of the file).
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISUSE:
            return ResultKind::AboutTheRequest;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ResultKind::DamagedFile;
        // The file or its folder cannot be used now, whatever the request: another connection's lock
        // past the wait, the disk, the file system's limits or rights, memory, the write-ahead log's
        // locking. The same request may succeed later.
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS:
            return ResultKind::Passing;
        // Results the library's requests do not meet: an internal fault, an abort or interrupt
        // nobody asks for, a changed schema past SQLite's own re-prepare, a value too big, a type
        // mismatch, a bind out of range, an authorizer (none is set), the codes SQLite uses only
        // internally or for its log (NOTFOUND, EMPTY, FORMAT, NOTICE, WARNING), and any code not
        // known here. They say neither that the file cannot be used now nor anything about its
        // contents, so each caller takes the side that loses nothing: the check of an existing file
        // keeps it (IsReadFailure), a folder pass logs the result and goes on (not IsPassingFailure).
        default:
            return ResultKind::Unexpected;
    }
}

bool IsPassingFailure(int code) { return ClassifyResult(code) == ResultKind::Passing; }

bool IsReadFailure(int code) {
    const ResultKind kind = ClassifyResult(code);
    return kind == ResultKind::Passing || kind == ResultKind::Unexpected;
}

bool IsCorruptFile(int code) { return ClassifyResult(code) == ResultKind::DamagedFile; }

// ---------------------------------------------------------------------------------------------
// DatabaseHandle

namespace {

// The savepoint a joined handle's transaction is.
constexpr const char* kJoinedBegin = "SAVEPOINT joined_write";
constexpr const char* kJoinedCommit = "RELEASE joined_write";
constexpr const char* kJoinedRollback = "ROLLBACK TO joined_write";

}  // namespace

DatabaseHandle::DatabaseHandle(Database& database) : DatabaseHandle(database, nullptr) {}

DatabaseHandle::DatabaseHandle(Database& database, DatabaseHandle* transaction) : _database(database) {
    if (transaction != nullptr && transaction->_handle != nullptr && transaction->_inTransaction) {
        _handle = transaction->_handle;
        _kept = transaction->_kept;
        _joined = true;
        return;
    }
    TRACE_ASSERT(transaction == nullptr);
    _handle = _database.GetHandle(&_kept);
    if (_handle == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Received NULL handle from GetHandle(), trying to open DB file");
        TRACE_ASSERT(false);
    }
}

DatabaseHandle::~DatabaseHandle() {
    _query.reset();
    if (_inTransaction) {
        RollbackTransaction();
    }
    if (_joined) {
        _handle = nullptr;  // the holder's connection, not this handle's to give back
    } else if (_handle != nullptr) {
        bool released = _database.ReleaseHandle(_handle);
        TRACE_ASSERT(released);
    }
}

bool DatabaseHandle::Query(const char* sql) {
    if (_query) {
        return false;
    }
    auto query = std::make_unique<DatabaseQuery>(*this, sql);
    if (!query->IsPrepared()) {
        return false;
    }
    _query = std::move(query);
    return true;
}

bool DatabaseHandle::NextRow(unsigned line, const char* file) {
    TRACE_ASSERT(_query.get());
    return _query ? _query->NextRow(line, file) : false;
}

std::string DatabaseHandle::GetString(const char* column) {
    TRACE_ASSERT(_query.get());
    return _query ? _query->GetString(column) : std::string();
}

int DatabaseHandle::GetInteger(const char* column) {
    TRACE_ASSERT(_query.get());
    return _query ? _query->GetInteger(column) : 0;
}

long long DatabaseHandle::GetInteger64(const char* column) {
    TRACE_ASSERT(_query.get());
    return _query ? _query->GetInteger64(column) : 0;
}

bool DatabaseHandle::IsNull(const char* column) {
    TRACE_ASSERT(_query.get());
    return _query ? _query->IsNull(column) : false;
}

void DatabaseHandle::EndQuery() {
    TRACE_ASSERT(_query.get());
    _query.reset();
}

int DatabaseHandle::QueryInteger(const char* sql) {
    DatabaseQuery query(*this, sql);
    if (!query.IsPrepared()) {
        return -1;
    }
    return query.NextRow(0, nullptr) ? query.GetInteger(0) : 0;
}

long long DatabaseHandle::QueryInteger64(const char* sql) {
    DatabaseQuery query(*this, sql);
    if (!query.IsPrepared()) {
        return -1;
    }
    return query.NextRow(0, nullptr) ? query.GetInteger64(0) : 0;
}

bool DatabaseHandle::Execute(const char* sql, unsigned line, const char* file) {
    DatabaseStatement statement(*this, sql);
    return statement.Execute(line, file);
}

bool DatabaseHandle::BeginTransaction(bool immediate) {
    if (_inTransaction) {
        ZYN_TRACE(TRACE_ERROR, "BeginTransaction(): nested transaction error");
        return false;
    }
    const char* begin = _joined ? kJoinedBegin : immediate ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN TRANSACTION";
    if (!Execute(begin, DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "BeginTransaction(): SQL error on BEGIN TRANSACTION");
        return false;
    }
    _inTransaction = true;
    return true;
}

bool DatabaseHandle::CommitTransaction() {
    if (!_inTransaction) {
        ZYN_TRACE(TRACE_ERROR, "CommitTransaction(): out of context");
        return false;
    }
    if (!Execute(_joined ? kJoinedCommit : "COMMIT TRANSACTION", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "CommitTransaction(): SQL error on COMMIT TRANSACTION for %s",
                  ZynNativePath::Display(_database.Path()).c_str());
        // The commit's result is what the caller learns, not the rollback's.
        const int failed = _lastReturnCode;
        RollbackTransaction();
        _lastReturnCode = failed;
        return false;
    }
    _inTransaction = false;
    return true;
}

void DatabaseHandle::RollbackTransaction() {
    if (!_inTransaction) {
        ZYN_TRACE(TRACE_ERROR, "RollbackTransaction(): out of context");
        return;
    }
    if (_joined) {
        // Undoes this handle's writes only; the joined transaction goes on. Where a failure rolled
        // that transaction back whole, there is no savepoint left to undo.
        if (sqlite3_get_autocommit(_handle) == 0 &&
            (!Execute(kJoinedRollback, DB_HERE) || !Execute(kJoinedCommit, DB_HERE))) {
            ZYN_TRACE(TRACE_ERROR, "RollbackTransaction(): SQL error on ROLLBACK TO SAVEPOINT");
        }
        _inTransaction = false;
        return;
    }
    // A commit that failed with a full disk or an I/O error may have rolled the transaction back
    // itself: then there is nothing left to undo.
    if ((_handle == nullptr || sqlite3_get_autocommit(_handle) == 0) && !Execute("ROLLBACK TRANSACTION", DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "RollbackTransaction(): SQL error on ROLLBACK TRANSACTION");
    }
    _inTransaction = false;
}

bool DatabaseHandle::TransactionGone() {
    if (!_inTransaction || _handle == nullptr || sqlite3_get_autocommit(_handle) == 0) {
        return false;
    }
    _inTransaction = false;
    return true;
}

int DatabaseHandle::GetChangedRowCount() {
    TRACE_ASSERT(_handle);
    return _handle != nullptr ? sqlite3_changes(_handle) : 0;
}

void DatabaseHandle::TraceReturnCode(int code, unsigned line, const char* file) {
    _lastReturnCode = code;
    int primary = code & 0xFF;
    if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) {
        return;
    }
    DatabaseFaultWatch::Note(code);
    const char* where = file != nullptr ? TraceSourcePath(file) : "???";
    int lineNumber = static_cast<int>(line);
    int errorCode = _handle != nullptr ? sqlite3_errcode(_handle) : code;
    const char* errorMessage = _handle != nullptr ? sqlite3_errmsg(_handle) : sqlite3_errstr(code);
    // While the file is being checked at start-up a failure is the caller's to report, in words.
    const int level = _database.Quiet() ? TRACE_DEBUG : TRACE_ERROR;
    // An extended result is named beside the primary one's words.
    std::string extended;
    if (code != primary) {
        extended = ", extended code: " + std::to_string(code) + " (" + ExtendedName(code) + ")";
    }
    switch (primary) {
        case SQLITE_ERROR:
            ZYN_TRACE(level, "Database Error: sql error %d: <%s> (%s:%d)", errorCode, errorMessage, where, lineNumber);
            break;
        case SQLITE_BUSY:
            ZYN_TRACE(level, "Database Error: database busy%s (%s:%d)", extended.c_str(), where, lineNumber);
            break;
        case SQLITE_IOERR:
            if (code == SQLITE_IOERR) {
                ZYN_TRACE(level,
                          "Database Error: disk I/O error occurred - Try running with extended_result_codes.(%s:%d)",
                          where, lineNumber);
            } else {
                ZYN_TRACE(level, "Database Error: disk I/O error occurred, extended code: %d (%s). (%s:%d)", code,
                          ExtendedName(code), where, lineNumber);
            }
            break;
        case SQLITE_CONSTRAINT:
            ZYN_TRACE(level, "Database Error: Constraint Violation%s (%s:%d)", extended.c_str(), where, lineNumber);
            break;
        case SQLITE_MISUSE:
            ZYN_TRACE(level, "Database Error: database misuse%s (%s:%d)", extended.c_str(), where, lineNumber);
            break;
        default:
            ZYN_TRACE(level, "Database Error: %s, code %d (%s)  (%s:%d)", sqlite3_errstr(code), code,
                      ExtendedName(code), where, lineNumber);
            break;
    }
    ZYN_TRACE(TRACE_DEBUG, "Database Error Detail: sql error %d: <%s>", errorCode, errorMessage);
}

bool DatabaseHandle::HasActiveStatement() const {
    if (_handle == nullptr) {
        return false;
    }
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(_handle, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(_handle, stmt)) {
        if (sqlite3_stmt_busy(stmt)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// DatabaseStatement

DatabaseStatement::DatabaseStatement(DatabaseHandle& owner, const char* sql) : _handle(owner) {
    sqlite3* connection = owner.Connection();
    if (connection == nullptr) {
        const sqlite3* handle = connection;
        TRACE_ASSERT(handle);
        ZYN_TRACE(TRACE_DEBUG, "DatabaseStatement::DatabaseStatement: error: handle is null");
    } else if ((_stmt = owner.Kept() != nullptr ? owner.Kept()->Take(sql) : nullptr) == nullptr) {
        int code = sqlite3_prepare_v2(connection, sql, -1, &_stmt, nullptr);
        if (code != SQLITE_OK) {
            ZYN_TRACE(TRACE_DEBUG, "SqliteDatabase: Query(): prepare query <%s> failed with error %d", sql, code);
            _handle.TraceReturnCode(code, 0, nullptr);
        } else if (_stmt == nullptr) {
            ZYN_TRACE(TRACE_DEBUG, "SqliteDatabase: Query(): prepare query <%s> failed or is empty", sql);
        }
    }
    if (!owner.Quiet()) {
        TRACE_ASSERT(_stmt);
    }
}

DatabaseStatement::~DatabaseStatement() {
    if (_handle.Kept() != nullptr) {
        _handle.Kept()->Give(_stmt);
    } else {
        sqlite3_finalize(_stmt);
    }
}

int DatabaseStatement::Step(unsigned line, const char* file) {
    int code = sqlite3_step(_stmt);
    if (code == SQLITE_ERROR) {
        code = sqlite3_reset(_stmt);
    }
    _handle.TraceReturnCode(code, line, file);
    return code;
}

bool DatabaseStatement::Execute(unsigned line, const char* file) {
    TRACE_ASSERT(_stmt);
    if (_stmt == nullptr) {
        return false;
    }
    return Step(line, file) == SQLITE_DONE;
}

bool DatabaseStatement::Reset() {
    TRACE_ASSERT(_stmt);
    if (_stmt == nullptr) {
        return false;
    }
    int code = sqlite3_reset(_stmt);
    _handle.TraceReturnCode(code, 0, nullptr);
    return code == SQLITE_OK;
}

void DatabaseStatement::Rewind() {
    if (_stmt != nullptr) {
        sqlite3_reset(_stmt);
    }
}

bool DatabaseStatement::BoundAlready(int index, long long value) {
    const size_t at = static_cast<size_t>(index);
    return index > 0 && at < _boundIntegers.size() && _boundIntegers[at].first && _boundIntegers[at].second == value;
}

void DatabaseStatement::Forget(int index) {
    const size_t at = static_cast<size_t>(index);
    if (index > 0 && at < _boundIntegers.size()) {
        _boundIntegers[at].first = false;
    }
}

bool DatabaseStatement::BindInteger(int index, int value) { return BindInteger64(index, value); }

bool DatabaseStatement::BindInteger64(int index, long long value) {
    TRACE_ASSERT(_stmt);
    if (_stmt == nullptr) {
        return false;
    }
    if (BoundAlready(index, value)) {
        return true;
    }
    int code = sqlite3_bind_int64(_stmt, index, value);
    _handle.TraceReturnCode(code, 0, nullptr);
    if (code == SQLITE_OK && index > 0 && index < 1000) {
        const size_t at = static_cast<size_t>(index);
        if (at >= _boundIntegers.size()) {
            _boundIntegers.resize(at + 1);
        }
        _boundIntegers[at] = {true, value};
    } else {
        Forget(index);
    }
    return code == SQLITE_OK;
}

bool DatabaseStatement::BindText(int index, const char* value) {
    TRACE_ASSERT(_stmt);
    if (_stmt == nullptr) {
        return false;
    }
    Forget(index);
    int code = sqlite3_bind_text(_stmt, index, value != nullptr ? value : "", -1, SQLITE_TRANSIENT);
    _handle.TraceReturnCode(code, 0, nullptr);
    return code == SQLITE_OK;
}

bool DatabaseStatement::BindKeptText(int index, const char* value) {
    TRACE_ASSERT(_stmt);
    if (_stmt == nullptr) {
        return false;
    }
    Forget(index);
    int code = sqlite3_bind_text(_stmt, index, value != nullptr ? value : "", -1, SQLITE_STATIC);
    _handle.TraceReturnCode(code, 0, nullptr);
    return code == SQLITE_OK;
}

// ---------------------------------------------------------------------------------------------
// DatabaseQuery

DatabaseQuery::DatabaseQuery(DatabaseHandle& handle, const char* sql) : DatabaseStatement(handle, sql) {}

DatabaseQuery::~DatabaseQuery() = default;

bool DatabaseQuery::NextRow(unsigned line, const char* file) {
    TRACE_ASSERT(_stmt);
    if (_stmt == nullptr) {
        return false;
    }
    _hasRow = Step(line, file) == SQLITE_ROW;
    return _hasRow;
}

bool DatabaseQuery::CanRead() {
    TRACE_ASSERT(_stmt);
    TRACE_ASSERT(_hasRow);
    return _stmt != nullptr && _hasRow;
}

int DatabaseQuery::getColumnIndex(const char* column) {
    if (_stmt == nullptr) {
        return -1;
    }
    if (!_namesRead) {
        int count = sqlite3_column_count(_stmt);
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(_stmt, i);
            if (name != nullptr) {
                _columns.emplace(name, i);
            }
        }
        _namesRead = true;
    }
    auto it = _columns.find(column != nullptr ? column : "");
    if (it == _columns.end()) {
        ZYN_TRACE(TRACE_ERROR, "DatabaseQuery::getColumnIndex(): unknown column <%s>", column != nullptr ? column : "");
        return -1;
    }
    return it->second;
}

std::string DatabaseQuery::GetString(const char* column) {
    if (!CanRead()) {
        return std::string();
    }
    return GetString(getColumnIndex(column));
}

std::string_view DatabaseQuery::GetText(int index) {
    if (!CanRead() || index < 0) {
        return std::string_view();
    }
    const unsigned char* text = sqlite3_column_text(_stmt, index);
    if (text == nullptr) {
        return std::string_view();
    }
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(_stmt, index)));
}

std::string DatabaseQuery::GetString(int index) { return std::string(GetText(index)); }

int DatabaseQuery::GetInteger(const char* column) {
    if (!CanRead()) {
        return 0;
    }
    int index = getColumnIndex(column);
    return index < 0 ? 0 : sqlite3_column_int(_stmt, index);
}

int DatabaseQuery::GetInteger(int index) {
    if (!CanRead() || index < 0) {
        return 0;
    }
    return sqlite3_column_int(_stmt, index);
}

long long DatabaseQuery::GetInteger64(const char* column) {
    if (!CanRead()) {
        return 0;
    }
    int index = getColumnIndex(column);
    return index < 0 ? 0 : sqlite3_column_int64(_stmt, index);
}

long long DatabaseQuery::GetInteger64(int index) {
    if (!CanRead() || index < 0) {
        return 0;
    }
    return sqlite3_column_int64(_stmt, index);
}

bool DatabaseQuery::IsNull(const char* column) {
    if (!CanRead()) {
        return true;
    }
    return IsNull(getColumnIndex(column));
}

bool DatabaseQuery::IsNull(int index) {
    return !CanRead() || index < 0 || sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

// ---------------------------------------------------------------------------------------------
// DatabaseFaultWatch

namespace {

thread_local DatabaseFaultWatch* t_faultWatch = nullptr;

}  // namespace

DatabaseFaultWatch::DatabaseFaultWatch() : _outer(t_faultWatch) { t_faultWatch = this; }

DatabaseFaultWatch::~DatabaseFaultWatch() { t_faultWatch = _outer; }

bool DatabaseFaultWatch::Watching() { return t_faultWatch != nullptr; }

void DatabaseFaultWatch::Note(int code) {
    DatabaseFaultWatch* watch = t_faultWatch;
    if (watch == nullptr || watch->_fault != 0 || !IsPassingFailure(code)) {
        return;
    }
    watch->_fault = code;
    watch->_errorsAsDebug = std::make_unique<TraceErrorsAsDebug>();
}
