// A versioned SQLite database: one file with a one-row SCHEMA table (schema version, signature,
// creation and maintenance dates). A missing file is created; an older one is upgraded step by
// step through UpgradeSchema; one that cannot be used (damaged or not a database, newer, failed
// upgrade, or refused by NeedToResetDatabase) is deleted and rebuilt. A file that cannot be read
// this time (busy, locked, an I/O error, a full disk, a folder it cannot be opened in) is never
// deleted: InitializeDatabase fails, names the cause (OpenFailure) and may be called again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/ZynString.h"
#include "library/database/SqliteUtils.h"

// Wall-clock seconds since 1970; injectable so that tests control dates.
using WallClock = std::function<int64_t()>;

class SqliteDatabase {
public:
    // Without a clock the database reads the system's wall clock.
    explicit SqliteDatabase(WallClock clock = WallClock());
    virtual ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens, creates, upgrades or rebuilds the file for the code's schema version. False leaves an
    // existing file as it was (unless it was found damaged, or of a kind to be rebuilt, and could
    // not be deleted); it may be called again.
    bool InitializeDatabase(const ZynFilePath& path, int codeSchemaVersion);
    // Why the last InitializeDatabase failed, in words; empty after a success.
    const std::string& OpenFailure() const { return _openFailure; }
    // How long the check of an existing file waits for another connection's lock (milliseconds).
    void SetStartBusyTimeout(int milliseconds) { _startBusyTimeoutMs = milliseconds; }
    // How long the connections used once the file is open wait for another connection's lock
    // (milliseconds; 0: they do not wait).
    void SetBusyTimeout(int milliseconds);
    // From now on no connection waits for another connection's lock: a wait under way ends at once
    // with SQLite's busy result (see Database::SetStopFlag). Any thread; for the program's stop.
    void StopWaitingForLocks() { _stopWaiting->store(true); }
    bool WaitingForLocksStopped() const { return _stopWaiting->load(); }

    Database& GetDatabase();
    bool IsNewDatabase() const { return _isNewDatabase; }
    int GetDatabaseSignature() const;
    int64_t GetMaintenanceDate() const;
    const ZynFilePath& DatabasePath() const { return _path; }

    bool RenewDatabaseSignature(DatabaseHandle& handle);
    void SetMaintenanceDate(DatabaseHandle& handle);
    void UpdateSchemaVersion(DatabaseHandle& handle, int version);

    // The injected wall clock.
    int64_t Now() const;

    // A result of this database in words, as the user is told a cause; for a read-only result with
    // the file or folder that cannot be written.
    // A full disk is said as one, also where SQLite names only an I/O error (its shared-memory
    // file could not grow).
    std::string FailureInWords(int code) const;
    // The result says the disk of the file is full: SQLite's full result, or an I/O error while
    // the file's folder has no room left.
    bool DiskFull(int code) const;
    // The first of the folder, the file and its -wal and -shm that exists and cannot be written,
    // as "the file <path> cannot be written"; empty when each can.
    std::string ReadOnlyPart() const;

protected:
    virtual bool NeedToResetDatabase(DatabaseHandle& handle, int64_t creationDate);
    virtual bool PostInitializationProcessing(DatabaseHandle& handle, bool isNewDatabase);
    virtual bool UpgradeSchema(DatabaseHandle& handle, int fromVersion, int toVersion);
    virtual bool InitializeTables(DatabaseHandle& handle);

    bool createSchemaTable(DatabaseHandle& handle, int version);
    bool readDatabaseInfoFromDatabase(DatabaseHandle& handle);

    // The path for log lines.
    std::string PathText() const;

    bool _isInitialized = false;
    bool _isBaseInitialized = false;
    ZynFilePath _path;
    int _codeSchemaVersion = 0;
    int _databaseSignature = 0;
    int64_t _creationDate = 0;
    int64_t _maintenanceDate = 0;
    bool _isNewDatabase = false;
    std::unique_ptr<Database> _database;

private:
    enum class ExistingFile { Keep, Remove, Unreadable };
    // Whether the existing file is kept (current, or upgraded now), must be deleted (a finding: it
    // is damaged, of another version, refused by NeedToResetDatabase), or could not be read (the
    // cause is in _openFailure). Runs NeedToResetDatabase and the upgrades.
    ExistingFile CheckExistingFile();
    // Records a failure to open or read the file with SQLite's result (in words and by name).
    void NoteFailure(const char* what, int code);
    // A -wal or -shm left beside the file by a run that found the file read-only keeps the mode
    // the file had then (SQLite gives them the file's mode), and every later write fails on it. One
    // of this user's, beside a file and folder that can be written, gets the file's mode back.
    // False, with the file and what to do in _openFailure, for one that cannot be given it.
    bool RepairLeftoverFiles(const std::string& file);
    bool RemoveFile();
    bool CreateNewFile();
    bool OpenKeptFile();
    // The SCHEMA row is known: PostInitializationProcessing, its failure named.
    bool Prepare(DatabaseHandle& handle, bool isNewDatabase);

    WallClock _clock;
    std::string _openFailure;
    int _startBusyTimeoutMs = 5000;
    int _busyTimeoutMs = 5000;
    std::shared_ptr<std::atomic<bool>> _stopWaiting = std::make_shared<std::atomic<bool>>(false);
};
