#include "library/FileServer.h"

#include <algorithm>

#include "base/Trace.h"

FileServer::FileServer(const ZynFilePath& databaseFolder, unsigned scanInterval, unsigned maxChangePerDelta,
                       LocalFileDatabaseParts parts)
    : Processor("FileServer", 1), _scanInterval(scanInterval) {
    if (databaseFolder.isEmpty()) {
        // Ending the process here would skip the engine's shutdown: the start fails instead.
        ZYN_TRACE(TRACE_ERROR, "FAILURE: DatabaseFolder needs to be specified");
        return;
    }
    _database = std::make_unique<LocalFileDatabase>(*this, databaseFolder, scanInterval, scanInterval, scanInterval,
                                                    maxChangePerDelta, std::move(parts));
}

FileServer::~FileServer() = default;

bool FileServer::Initialize() {
    if (IsInitialized()) {
        return true;
    }
    ZYN_TRACE(TRACE_INFO, "FileServer::Initialize() starts");
    if (!_database || !_database->Initialize()) {
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "FileServer::Initialize() done");
    return Processor::Initialize();
}

bool FileServer::Process(int threadIndex) {
    TRACE_ASSERT(0 == threadIndex);
    ZYN_TRACE(TRACE_INFO, "FileServer::Process() starts");
    const int64_t wait = PassWaitSeconds(_scanInterval);
    for (;;) {
        if (MustShutdown()) {
            break;
        }
        if (_database) {
            _database->Scan();
        }
        if (WaitMustShutdown(wait)) {
            break;
        }
    }
    // The watching threads end with this one: a shutdown that has waited for the file server
    // leaves none of them running.
    if (_database) {
        _database->StopWatching();
    }
    ZYN_TRACE(TRACE_INFO, "FileServer::Process() returns");
    return true;
}
