// The file server: the one worker thread ("FileServer") that keeps the library database in step with
// the chosen music source, running the scan cycle over and over. It owns the database.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Processor.h"
#include "library/scan/LocalFileDatabase.h"

class FileServer : public Processor {
public:
    // An empty database folder builds no database (logged); Initialize then fails.
    FileServer(const ZynFilePath& databaseFolder, unsigned scanInterval, unsigned maxChangePerDelta,
               LocalFileDatabaseParts parts = LocalFileDatabaseParts());
    ~FileServer() override;

    // Opens the database. A database that cannot be opened now (busy, locked, a full disk, an I/O
    // error), or whose start-up repairs cannot be written now, does not fail the start: it is the
    // library's one write retry (kind Open): one ERROR names the cause, and the thread tries again
    // with a growing wait, scanning nothing until it opens.
    bool Initialize() override;
    bool Process(int threadIndex) override;
    // Ends the wait for the database at once: its connections stop waiting for another program's
    // lock, and the thread stops.
    void Shutdown() override;

    // Called on the file server's thread when a database that could not be opened at start opens.
    // Set before Startup.
    void SetDatabaseOpened(std::function<void()> opened) { _databaseOpened = std::move(opened); }
    // Open, with its start-up repairs written.
    bool IsDatabaseOpen() {
        return _database && _database->IsInitialized() && !_database->StartupRepairsPending();
    }
    // One attempt to open the database, with its log lines and the problem shown to the user.
    bool TryOpenDatabase();
    // The wait before the next attempt (0 while open).
    int64_t OpenRetryDelay() const { return _openRetryDelay; }

    // The wait between two passes: a twentieth of the scan interval, at least 5 seconds.
    static int64_t PassWaitSeconds(unsigned scanInterval) { return std::max<int64_t>(scanInterval / 20, 5); }

    // Null when the database folder was empty.
    LocalFileDatabase* GetDatabase() { return _database.get(); }

private:
    std::unique_ptr<LocalFileDatabase> _database;
    unsigned _scanInterval;
    std::shared_ptr<EngineTiming> _openTiming;
    std::unique_ptr<DatabaseWriteRetry> _openRetry;  // made with the database
    std::function<void()> _databaseOpened;
    int64_t _openRetryDelay = 0;
};
