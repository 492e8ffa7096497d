/*
 * Opens or builds a versioned SQLite file whose one-row SCHEMA table holds the schema version,
 * signature and dates. InitializeDatabase first opens the path only to see whether a file exists;
 * for an existing file, ExistingFileMustGo reads its version and runs the upgrade hooks or decides
 * to delete it. A new file then gets its page size, SCHEMA row, signature and tables; a kept one
 * has its SCHEMA row read back and checked. The four virtual hooks decide resets, upgrades, table
 * creation and final setup; the defaults here never reset and report failure for upgrades and
 * table creation.
 */
#include "library/SqliteDatabase.h"

#include <string>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/RandomUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"

namespace {

// Created with no row; createSchemaTable inserts the single row, and the Signature column stays
// null until RenewDatabaseSignature fills it.
const char kCreateSchemaTable[] =
    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer, "
    "MaintenanceDate integer )";

}  // namespace

SqliteDatabase::SqliteDatabase(WallClock clock) : _clock(std::move(clock)) {}

SqliteDatabase::~SqliteDatabase() = default;

// Returns seconds: the injected clock when one was given, or else the port's millisecond time
// divided down, so 5,999 ms gives 5.
int64_t SqliteDatabase::Now() const {
    if (_clock) {
        return _clock();
    }
    return _Port_GetCurrentTimeMs() / 1000;
}

std::string SqliteDatabase::PathText() const { return ZynNativePath::Display(_path); }

// Default hooks: keep every file, finish setup with success, refuse every upgrade step and fail to
// create tables.
bool SqliteDatabase::NeedToResetDatabase(DatabaseHandle&, int64_t) { return false; }
bool SqliteDatabase::PostInitializationProcessing(DatabaseHandle&, bool) { return true; }
bool SqliteDatabase::UpgradeSchema(DatabaseHandle&, int, int) { return false; }
bool SqliteDatabase::InitializeTables(DatabaseHandle&) { return false; }

// Only meaningful after InitializeDatabase succeeded; the checks log an assertion rather than
// return.
Database& SqliteDatabase::GetDatabase() {
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_database.get());
    return *_database;
}

int SqliteDatabase::GetDatabaseSignature() const {
    TRACE_ASSERT(_isBaseInitialized);
    return _databaseSignature;
}

int64_t SqliteDatabase::GetMaintenanceDate() const {
    TRACE_ASSERT(_isBaseInitialized);
    return _maintenanceDate;
}

// Uses its own Database object on the path, separate from _database, which is created only after
// this decision. With no SCHEMA row or a failed query the version stays 0, so every step from 0 is
// attempted.
bool SqliteDatabase::ExistingFileMustGo() {
    Database probe(_path);
    DatabaseHandle handle(probe);
    int version = 0;
    int64_t creationDate = 0;
    if (handle.Query("select * from SCHEMA")) {
        if (handle.NextRow(DB_HERE)) {
            version = handle.GetInteger("SchemaVersion");
            creationDate = handle.GetInteger("CreationDate");
        }
        // Ended before the upgrade steps run: an open read would lock their tables.
        handle.EndQuery();
    }
    // A file at version 3 with code version 5 runs steps 3→4 and 4→5, then records 5 and is kept;
    // any refused step deletes it.
    if (version < _codeSchemaVersion) {
        if (NeedToResetDatabase(handle, creationDate)) {
            return true;
        }
        for (int v = version; v < _codeSchemaVersion; ++v) {
            if (!UpgradeSchema(handle, v, v + 1)) {
                return true;
            }
        }
        // A failure here is only logged; the file is still kept.
        UpdateSchemaVersion(handle, _codeSchemaVersion);
        return false;
    }
    if (version == _codeSchemaVersion) {
        return NeedToResetDatabase(handle, creationDate);
    }
    // A file from a newer schema than the code is always deleted.
    return true;
}

// A second call returns true at once and ignores the new path and version.
bool SqliteDatabase::InitializeDatabase(const ZynFilePath& path, int codeSchemaVersion) {
    if (_isInitialized) {
        ZYN_TRACE(TRACE_WARNING, "SqliteDatabase: InitializeDatabase() invoked more than once");
        return true;
    }
    _path = path;
    _codeSchemaVersion = codeSchemaVersion;
    if (_path.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase init FAILURE: database file path is empty");
        return false;
    }

    // Existence is tested by opening the file for reading, so a file that cannot be opened is
    // treated as missing and rebuilt over.
    bool exists = false;
    if (FILE* file = _Port_fopen(_path, ZYN_FOPEN_READ, ZYN_FILE_BINARY)) {
        exists = true;
        std::fclose(file);
    }

    if (exists && ExistingFileMustGo()) {
        ZYN_TRACE(TRACE_INFO, "SqliteDatabase:  <%s> need to be unlinked", PathText().c_str());
        ZynNativePath name(_path);
        if (!name.ok() || ::unlink(name.c_str()) != 0) {
            ZYN_TRACE(TRACE_ERROR, "SqliteDatabase init FAILURE: cannot unlink file <%s>", PathText().c_str());
            return false;
        }
        // A write-ahead log left beside the old file must not be replayed into the new one.
        for (const char* suffix : {"-wal", "-shm"}) {
            ::unlink((std::string(name.c_str()) + suffix).c_str());
        }
        exists = false;
    }

    _database = std::make_unique<Database>(_path);
    if (!exists) {
        DatabaseHandle handle(*_database);
        if (handle.Connection() == nullptr) {
            ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: cannot not connected - exiting",
                      PathText().c_str());
            return false;
        }
        // SQLite applies page_size only before the first table exists, so it must precede the
        // SCHEMA table.
        if (!handle.Execute("PRAGMA page_size=4096", DB_HERE)) {
            return false;
        }
        if (!createSchemaTable(handle, _codeSchemaVersion)) {
            return false;
        }
        if (!InitializeTables(handle)) {
            ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: InitializeTables() failed", PathText().c_str());
            return false;
        }
        // Set before the hook runs so that the hook can read the signature and maintenance date,
        // whose getters assert this flag.
        _isNewDatabase = true;
        _isBaseInitialized = true;
        if (!PostInitializationProcessing(handle, true)) {
            ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: PostInitializationProcessing() failed",
                      PathText().c_str());
            return false;
        }
        ZYN_TRACE(TRACE_INFO, "SqliteDatabase <%s> database initialized with SCHEMA %d", PathText().c_str(),
                  _codeSchemaVersion);
    } else {
        DatabaseHandle handle(*_database);
        if (handle.Connection() == nullptr) {
            ZYN_TRACE(TRACE_ERROR,
                      "SqliteDatabase <%s> INIT FAILURE: Database not connected for verification - exiting",
                      PathText().c_str());
            return false;
        }
        // Fails when the stored version differs from the code's or the signature is 0.
        if (!readDatabaseInfoFromDatabase(handle)) {
            return false;
        }
        _isBaseInitialized = true;
        if (!PostInitializationProcessing(handle, false)) {
            ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: PostInitializationProcessing() failed",
                      PathText().c_str());
            return false;
        }
    }
    // Set last, so GetDatabase asserts if called from inside PostInitializationProcessing.
    _isInitialized = true;
    return true;
}

bool SqliteDatabase::createSchemaTable(DatabaseHandle& handle, int version) {
    if (!handle.Execute(kCreateSchemaTable, DB_HERE)) {
        return false;
    }
    // Both dates start equal; the maintenance date changes only through SetMaintenanceDate.
    _creationDate = Now();
    _maintenanceDate = _creationDate;
    // The file keeps dates as 32-bit values.
    int date = static_cast<int>(_creationDate);
    if (!handle.Execute(SqlFormat("insert into SCHEMA (SchemaVersion,CreationDate,MaintenanceDate) values( %d, %d, %d)",
                                  version, date, date),
                        DB_HERE)) {
        return false;
    }
    return RenewDatabaseSignature(handle);
}

bool SqliteDatabase::readDatabaseInfoFromDatabase(DatabaseHandle& handle) {
    int currentSchemaVersion = 0;
    // Without a row the version stays 0 and the check below fails.
    if (handle.Query("select * from SCHEMA")) {
        if (handle.NextRow(DB_HERE)) {
            currentSchemaVersion = handle.GetInteger("SchemaVersion");
            _databaseSignature = handle.GetInteger("Signature");
            _creationDate = handle.GetInteger("CreationDate");
            _maintenanceDate = handle.GetInteger("MaintenanceDate");
            ZYN_TRACE(TRACE_DEBUG, "SqliteDatabase <%s>: signature: %d - creation date: %d - maintenance date %d",
                      PathText().c_str(), _databaseSignature, static_cast<int>(_creationDate),
                      static_cast<int>(_maintenanceDate));
        }
        handle.EndQuery();
    }
    TRACE_ASSERT(currentSchemaVersion == _codeSchemaVersion);
    TRACE_ASSERT(_databaseSignature != 0);
    TRACE_ASSERT(_creationDate != 0);
    TRACE_ASSERT(_maintenanceDate != 0);
    // The dates are only asserted; version and signature alone decide success.
    if (currentSchemaVersion == _codeSchemaVersion && _databaseSignature != 0) {
        return true;
    }
    ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: : cannot verify schema version or signature is 0",
              PathText().c_str());
    return false;
}

bool SqliteDatabase::RenewDatabaseSignature(DatabaseHandle& handle) {
    // The loop compares with the current member: on a new file that is 0, so a draw of 0 is
    // redrawn and the stored signature is never 0, as readDatabaseInfoFromDatabase requires.
    RandomUtils::SeedFromTickCount();
    int signature = 0;
    // A renewal within the same tick would draw the old value again: draw on until it differs.
    do {
        int high = RandomUtils::Random15Bits();
        int low = RandomUtils::Random15Bits();
        // Two 15-bit draws packed into one value, the first above bit 16: high 1 and low 2 give
        // 65538.
        signature = (high << 16) | (low & 0xFFFF);
    } while (signature == _databaseSignature);
    ZYN_TRACE(TRACE_DEBUG, "SqliteDatabase <%s> database: generate signature %d", PathText().c_str(), signature);
    if (!handle.Execute(SqlFormat("update SCHEMA set Signature = %d", signature), DB_HERE)) {
        return false;
    }
    // The member changes only once the update succeeded, so a failed write keeps the old value.
    _databaseSignature = signature;
    return true;
}

void SqliteDatabase::SetMaintenanceDate(DatabaseHandle& handle) {
    TRACE_ASSERT(_isBaseInitialized);
    // The member is updated before the write, so on failure it holds a date the file does not.
    _maintenanceDate = Now();
    if (!handle.Execute(SqlFormat("update SCHEMA set MaintenanceDate = %d", static_cast<int>(_maintenanceDate)),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s>: fail to set maintenance date", PathText().c_str());
    }
}

void SqliteDatabase::UpdateSchemaVersion(DatabaseHandle& handle, int version) {
    if (!handle.Execute(SqlFormat("update SCHEMA set SchemaVersion = %d", version), DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s>: failed to update the schema version to %d", PathText().c_str(),
                  version);
    }
}
