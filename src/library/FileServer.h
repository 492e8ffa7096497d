// The file server: the one worker thread ("FileServer") that keeps the library database in step with
// the chosen music source, running the scan cycle over and over. It owns the database.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/Processor.h"
#include "library/LocalFileDatabase.h"

class FileServer : public Processor {
public:
    // An empty database folder builds no database (logged); Initialize then fails.
    FileServer(const ZynFilePath& databaseFolder, unsigned scanInterval, unsigned maxChangePerDelta,
               LocalFileDatabaseParts parts = LocalFileDatabaseParts());
    ~FileServer() override;

    bool Initialize() override;
    bool Process(int threadIndex) override;

    // The wait between two passes: a twentieth of the scan interval, at least 5 seconds.
    static int64_t PassWaitSeconds(unsigned scanInterval) { return std::max<int64_t>(scanInterval / 20, 5); }

    // Null when the database folder was empty.
    LocalFileDatabase* GetDatabase() { return _database.get(); }

private:
    std::unique_ptr<LocalFileDatabase> _database;
    unsigned _scanInterval;
};
