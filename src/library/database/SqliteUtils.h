// The SQLite connection layer: a pool of connections to one file (Database), one borrowed
// connection for the length of an operation (DatabaseHandle), prepared statements and queries whose
// columns are read by name, and the uniform logging of SQLite return codes.
//
// Each connection keeps the statements it prepared, by their text (KeptStatements): preparing one
// costs more than running it against a schema of many indexes, and the engine and the scan run the
// same few texts for every song. A statement goes back reset and unbound when its user ends.
//
// Usage: build a DatabaseHandle for one operation; run statements with Execute, or open one query
// with Query, loop NextRow, read columns by name, EndQuery. The handle's destructor rolls back an
// open transaction and gives the connection back. A connection waits for another connection's
// lock as long as its pool's busy timeout says (SetBusyTimeout); past it, SQLite's busy result is
// logged and the operation fails.
//
// Every connection runs the file in write-ahead-log mode with synchronous=NORMAL: a commit appends
// to the log without waiting for the disk, readers on other connections keep reading while one
// connection writes, and a process killed at any moment leaves the last committed state.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/PThreadUtils.h"
#include "base/Trace.h"
#include "base/ZynString.h"
#include "library/database/SqlFormat.h"

struct sqlite3;
struct sqlite3_stmt;

// The caller's line and file, as the logging of return codes takes them.
#define DB_HERE __LINE__, __FILE__

// The prepared statements one connection keeps, the most recently given back first. Used only by
// the connection's borrower, so it needs no lock of its own.
class KeptStatements {
public:
    static constexpr size_t kMostKept = 40;
    KeptStatements() = default;
    ~KeptStatements();
    KeptStatements(const KeptStatements&) = delete;
    KeptStatements& operator=(const KeptStatements&) = delete;
    // A kept statement of this text, taken out (null when none is kept).
    sqlite3_stmt* Take(const char* sql);
    // Reset, unbound and kept for the next user of this text; the one given back longest ago goes
    // when more than kMostKept are kept.
    void Give(sqlite3_stmt* statement);
    // Finalizes them all (before the connection closes).
    void Clear();
    size_t Size() const { return _kept.size(); }

private:
    std::list<std::pair<std::string, sqlite3_stmt*>> _kept;
};

class Database {
public:
    explicit Database(const ZynFilePath& path);
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The idle connection given back longest ago, or a newly opened one; null on failure. `kept`,
    // when given, is set to the statements the connection keeps.
    sqlite3* GetHandle(KeptStatements** kept = nullptr);
    // True when the connection was lent out: it becomes idle and the caller's pointer null. False
    // for a connection this pool did not lend (the pointer is left as it was).
    bool ReleaseHandle(sqlite3*& adoptedHandleIfNoError);

    const ZynFilePath& Path() const { return _path; }
    // Connections lent from now on wait up to this long for another connection's lock (0: they do
    // not wait).
    void SetBusyTimeout(int milliseconds) { _busyTimeoutMs = milliseconds; }
    // Once the flag is set, no connection of the pool waits for a lock any more: a wait under way
    // ends within a tenth of a second with SQLite's busy result, and later ones fail at once. Set
    // as the program stops, so that no write holds the stop up for the busy timeout.
    void SetStopFlag(std::shared_ptr<const std::atomic<bool>> stop) { _stop = std::move(stop); }
    bool Stopping() const { return _stop && _stop->load(); }
    // Quiet: failed results are logged at DEBUG only (the file is being checked, and its caller
    // names the cause once).
    void SetQuiet(bool quiet) { _quiet = quiet; }
    bool Quiet() const { return _quiet; }
    // The result of the last attempt to open a connection (SQLITE_OK when it opened).
    int LastOpenError() const { return _lastOpenError; }

    // Statement journals (and the journals of savepoints) stay in memory whatever their size: -1,
    // SQLite's "never move it into a temporary file". With SQLite's own 64 KiB, one insert into
    // a scan's batch that outgrew it moved the journal into a file for the rest of the
    // transaction, and every later insert and joined write went there too (30 times the
    // database's size at 50,000 files; a joined write of a revision's listing journals about 30
    // pages). Room for more than 128 KiB before a move breaks the move itself: SQLite writes what
    // memory held in one call, and its file layer writes at most 128 KiB less a byte in one (the
    // clearing of a finished list of ten thousand songs failed as if the disk were full). A
    // journal holds each page its statement changes once: the largest statements (a removed
    // folder's songs marked, a finished download's list cleared) hold a few MB for as long as
    // they run.
    static constexpr int kStatementJournalInMemory = -1;
    // The process's settings of SQLite, made once before its first use (the first connection any
    // pool opens does it): they hold only when made before anything else in the process used
    // SQLite.
    static void ConfigureProcess();

private:
    sqlite3* Open();
    // SQLite's busy handler of every connection lent: waits in steps of at most 100 ms up to the
    // busy timeout, and gives up at once when the pool is stopping.
    static int BusyWait(void* pool, int count);

    ZynFilePath _path;
    std::shared_ptr<const std::atomic<bool>> _stop;
    std::atomic<int> _busyTimeoutMs{0};
    std::atomic<bool> _quiet{false};
    std::atomic<int> _lastOpenError{0};
    unsigned _maxHandles = 32;
    PThreadMutex _mutex;
    std::list<sqlite3*> _usedHandles;
    std::list<sqlite3*> _idleHandles;
    std::map<sqlite3*, std::unique_ptr<KeptStatements>> _keptStatements;
};

class DatabaseQuery;

class DatabaseHandle {
public:
    explicit DatabaseHandle(Database& database);
    // A handle on the connection of `transaction`, whose transaction is open, instead of one
    // borrowed from the pool: its statements run inside that transaction, its own transaction is a
    // savepoint within it, and what it writes is committed (or lost) with it. The caller makes sure
    // that nobody else uses that connection while this handle lives. Null borrows from the pool.
    DatabaseHandle(Database& database, DatabaseHandle* transaction);
    virtual ~DatabaseHandle();
    DatabaseHandle(const DatabaseHandle&) = delete;
    DatabaseHandle& operator=(const DatabaseHandle&) = delete;

    // Opens the handle's one query; false when a query is open already (nothing is logged) or the
    // statement cannot be prepared.
    bool Query(const char* sql);
    bool Query(const SqlText& sql) { return Query(sql.c_str()); }
    bool NextRow(unsigned line, const char* file);
    std::string GetString(const char* column);
    int GetInteger(const char* column);
    long long GetInteger64(const char* column);
    bool IsNull(const char* column);
    void EndQuery();
    bool HasQuery() const { return _query != nullptr; }

    // First column of the first row on a statement of its own: 0 without a row, -1 when the
    // statement cannot be prepared.
    int QueryInteger(const char* sql);
    int QueryInteger(const SqlText& sql) { return QueryInteger(sql.c_str()); }
    long long QueryInteger64(const char* sql);
    long long QueryInteger64(const SqlText& sql) { return QueryInteger64(sql.c_str()); }

    // Prepares, steps once, finalizes: true only when the step is done.
    bool Execute(const char* sql, unsigned line, const char* file);
    bool Execute(const SqlText& sql, unsigned line, const char* file) { return Execute(sql.c_str(), line, file); }

    // `immediate` takes the write lock at once, so a transaction that reads before it writes is
    // never refused its first write because another connection wrote meanwhile.
    bool BeginTransaction(bool immediate = true);
    bool CommitTransaction();
    void RollbackTransaction();
    bool InTransaction() const { return _inTransaction; }
    // The transaction this handle began is no longer open on its connection: a failed statement
    // (a full disk, an I/O error) made SQLite roll it back whole. The handle then forgets it.
    bool TransactionGone();
    // This handle joined another's transaction (made on it, see the constructor).
    bool Joined() const { return _joined; }

    int GetChangedRowCount();
    // Records the code and logs it with the caller's file (or "???") and line unless it is a success.
    void TraceReturnCode(int code, unsigned line, const char* file);
    int LastReturnCode() const { return _lastReturnCode; }

    // True while a statement of this connection has stepped and not been reset or finalized; such a
    // statement keeps a read lock that makes other connections' commits fail.
    bool HasActiveStatement() const;

    sqlite3* Connection() const { return _handle; }
    // The statements the connection keeps (null without a connection).
    KeptStatements* Kept() const { return _kept; }
    // Its pool is quiet (see Database::SetQuiet).
    bool Quiet() const { return _database.Quiet(); }

private:
    Database& _database;
    sqlite3* _handle = nullptr;
    KeptStatements* _kept = nullptr;
    bool _inTransaction = false;
    bool _joined = false;
    std::unique_ptr<DatabaseQuery> _query;
    int _lastReturnCode = 0;
};

class DatabaseStatement {
public:
    DatabaseStatement(DatabaseHandle& handle, const char* sql);
    virtual ~DatabaseStatement();
    DatabaseStatement(const DatabaseStatement&) = delete;
    DatabaseStatement& operator=(const DatabaseStatement&) = delete;

    bool IsPrepared() const { return _stmt != nullptr; }
    bool Execute(unsigned line, const char* file);
    bool Reset();
    // Resets for the next use without logging: the step has reported its own result already.
    void Rewind();
    // Binds the value as a 64-bit integer to the parameter (counted from 1).
    bool BindInteger(int index, int value);
    bool BindInteger64(int index, long long value);
    // Binds the text up to its first zero byte, as "%q" would write it; null binds an empty text.
    bool BindText(int index, const char* value);
    bool BindText(int index, const std::string& value) { return BindText(index, value.c_str()); }
    // The same without a copy: the text must stay as it is until the statement has been stepped
    // and every parameter bound again (a statement that runs once per row and is rebound whole).
    bool BindKeptText(int index, const char* value);

protected:
    // One step; the generic error is replaced by the reset's more precise code. Logs the result.
    int Step(unsigned line, const char* file);

    // A parameter that holds this integer already is not bound again (a statement keeps its
    // bindings from step to step): most columns of a row repeat the row before.
    bool BoundAlready(int index, long long value);
    void Forget(int index);

    DatabaseHandle& _handle;
    sqlite3_stmt* _stmt = nullptr;
    // The integer each parameter holds (by index), where known.
    std::vector<std::pair<bool, long long>> _boundIntegers;
};

class DatabaseQuery : public DatabaseStatement {
public:
    DatabaseQuery(DatabaseHandle& handle, const char* sql);
    ~DatabaseQuery() override;

    bool NextRow(unsigned line, const char* file);
    std::string GetString(const char* column);
    std::string GetString(int index);
    // The text of a column of the current row without a copy: valid until the next step or reset.
    std::string_view GetText(int index);
    int GetInteger(const char* column);
    int GetInteger(int index);
    long long GetInteger64(const char* column);
    long long GetInteger64(int index);
    bool IsNull(const char* column);
    bool IsNull(int index);
    int getColumnIndex(const char* column);

private:
    bool CanRead();

    bool _hasRow = false;
    bool _namesRead = false;
    std::map<std::string, int> _columns;
};

// Prepares and steps the text until it yields no more rows; false only when it cannot be prepared.
// Quiet: a failure is logged at DEBUG only.
bool executeSimpleStatement(sqlite3* connection, const char* sql, bool quiet = false);

// SQLite's name of a result in words ("database or disk is full"), and the constant's name of an
// extended result ("SQLITE_IOERR_SHMSIZE"; "SQLITE_?" for one not listed).
const char* ResultName(int code);
const char* ExtendedName(int code);
// Both with the number, as a cause is named to the user: "database is locked (SQLITE_BUSY, 5)".
std::string ResultInWords(int code);
// What a result of SQLite tells (by its primary code; ClassifyResult in SqliteUtils.cpp lists every
// code with the reason for its kind).
enum class ResultKind {
    Success,          // OK, a row, done
    AboutTheRequest,  // the request was read and refused: its SQL, the data it carried, the call itself
    DamagedFile,      // the file is damaged or not a database
    Passing,          // the database cannot be used now, whatever was asked: busy, locked, I/O, full, ...
    Unexpected,       // none of these: a result the library's requests are not expected to meet
};
ResultKind ClassifyResult(int code);
// The database could not be used this time, whatever was asked of it: busy, locked, an I/O error, a
// full disk, a file or folder that cannot be opened or written, no memory (ResultKind::Passing).
// The same request may succeed later; it says nothing about the data it carried. A folder pass
// fails as a whole on such a result; on any other it goes on, as the result is about one request.
bool IsPassingFailure(int code);
// The file could not be read this time, so nothing is known about its contents: a passing failure,
// or an unexpected result (which is no finding about the file either). The check of an existing
// file keeps the file on such a result; it removes it only on a finding.
bool IsReadFailure(int code);
// SQLite found the file damaged or not a database at all (ResultKind::DamagedFile).
bool IsCorruptFile(int code);

// Watches the results of the database calls that its thread makes while it lives: the first that
// says nothing about the data (IsPassingFailure) is kept, and from then on the thread's ERROR lines
// are written at DEBUG, that result's own lines and what follows from it alike: the watch's owner
// names the cause once. Watches on one thread nest; the innermost one sees the results.
class DatabaseFaultWatch {
public:
    DatabaseFaultWatch();
    ~DatabaseFaultWatch();
    DatabaseFaultWatch(const DatabaseFaultWatch&) = delete;
    DatabaseFaultWatch& operator=(const DatabaseFaultWatch&) = delete;

    // The first such result; 0 while there is none.
    int Fault() const { return _fault; }
    // A result met on this thread; the connection layer reports each one before it logs it.
    static void Note(int code);
    // True while a watch lives on this thread.
    static bool Watching();

private:
    DatabaseFaultWatch* _outer;
    int _fault = 0;
    std::unique_ptr<TraceErrorsAsDebug> _errorsAsDebug;
};
