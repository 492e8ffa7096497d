// The library database: one SQLite file, "ServerDatabase.db", holding the scanned roots, every file
// with its tags, the playlists and their entries, the numbered revisions in which they changed, the
// deletions, the scan failures and the upload and download queues.
//
// One recursive lock serialises every operation of the process on it: the file server's scan thread,
// the engine's threads and what the interface asks through the engine. Every public operation takes
// it for its whole duration; operations call each other while holding it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "base/ZynString.h"
#include "library/LibraryEnumerations.h"
#include "library/SqliteDatabase.h"

class Processor;

// A recursive mutex and its scoped holder.
class FileDatabaseLock {
public:
    FileDatabaseLock();
    ~FileDatabaseLock();
    FileDatabaseLock(const FileDatabaseLock&) = delete;
    FileDatabaseLock& operator=(const FileDatabaseLock&) = delete;
    void Lock() { pthread_mutex_lock(&_mutex); }
    void Unlock() { pthread_mutex_unlock(&_mutex); }

    class Holder {
    public:
        explicit Holder(FileDatabaseLock& lock) : _lock(lock) { _lock.Lock(); }
        ~Holder() { _lock.Unlock(); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    private:
        FileDatabaseLock& _lock;
    };

private:
    pthread_mutex_t _mutex;
};

class FileDatabase : public SqliteDatabase {
public:
    static constexpr int kSchemaVersion = 49;
    static constexpr const char16_t* kFileName = u"ServerDatabase.db";

    // The owner is the file server's processor, whose shutdown flag long operations check. A cap
    // below 2 is logged and taken as 2.
    FileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                 WallClock clock = WallClock());
    ~FileDatabase() override;

    // Opens (creating, upgrading or rebuilding) the file and loads the revision state. Once only.
    virtual bool Initialize();
    bool IsInitialized();

    unsigned GetMaxChangePerDelta() const { return _maxChangePerDelta; }
    Processor& Owner() { return _owner; }

    // Revision state.
    unsigned GetCurrentRevision();
    unsigned GetMetadataUploadRevision();

    // Distinct audio hashes of live files that reached the service (states 1, 2, 5), from the
    // current batch's first revision on.
    int GetUploadedFilesCount();

    // The single upgrade steps.
    bool UpgradeSchemaFrom38to39(DatabaseHandle& handle);
    bool UpgradeSchemaFrom40to41(DatabaseHandle& handle);
    bool UpgradeSchemaFrom41to42(DatabaseHandle& handle);
    bool UpgradeSchemaFrom42to43(DatabaseHandle& handle);
    bool UpgradeSchemaFrom43to44(DatabaseHandle& handle);
    bool UpgradeSchemaFrom44to45(DatabaseHandle& handle);
    bool UpgradeSchemaFrom45to46(DatabaseHandle& handle);
    bool UpgradeSchemaFrom46to47(DatabaseHandle& handle);
    bool UpgradeSchemaFrom48to49(DatabaseHandle& handle);

protected:
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNewDatabase) override;
    bool UpgradeSchema(DatabaseHandle& handle, int fromVersion, int toVersion) override;
    bool InitializeTables(DatabaseHandle& handle) override;

    FileDatabaseLock _lock;
    ZynFilePath _databaseFile;
    unsigned _revision = 1;
    unsigned _metadataUploadRevision = 1;
    unsigned _firstRevisionOfScan = 0;
    Processor& _owner;
    bool _fileDatabaseInitialized = false;
    unsigned _maxChangePerDelta;

    // The open revision's pending counters and its has-changes flag.
    unsigned _pendingAdded = 0;
    unsigned _pendingDeleted = 0;
    bool _openRevisionHasChanges = false;
};
