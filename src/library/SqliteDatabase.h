// A versioned SQLite database: one file with a one-row SCHEMA table (schema version, signature,
// creation and maintenance dates). A missing file is created; an older one is upgraded step by
// step through UpgradeSchema; one that cannot be used (unreadable, newer, failed upgrade, or
// refused by NeedToResetDatabase) is deleted and rebuilt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/ZynString.h"
#include "library/SqliteUtils.h"

// Wall-clock seconds since 1970; injectable so that tests control dates.
using WallClock = std::function<int64_t()>;

class SqliteDatabase {
public:
    // Without a clock the database reads the system's wall clock.
    explicit SqliteDatabase(WallClock clock = WallClock());
    virtual ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens, creates, upgrades or rebuilds the file for the code's schema version.
    bool InitializeDatabase(const ZynFilePath& path, int codeSchemaVersion);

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
    // True when the existing file must be deleted; runs NeedToResetDatabase and the upgrades.
    bool ExistingFileMustGo();

    WallClock _clock;
};
