#include "library/scan/FileServer.h"

#include <algorithm>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"

FileServer::FileServer(const ZynFilePath& databaseFolder, unsigned scanInterval, unsigned maxChangePerDelta,
                       LocalFileDatabaseParts parts)
    : Processor("FileServer", 1),
      _scanInterval(scanInterval),
      _openRetryFirst(std::max<int64_t>(parts.openRetryFirstSeconds, 1)),
      _openRetryMax(std::max(parts.openRetryMaxSeconds, _openRetryFirst)),
      _openRetryWait(std::move(parts.openRetryWait)) {
    if (databaseFolder.isEmpty()) {
        // Ending the process here would skip the engine's shutdown: the start fails instead.
        ZYN_TRACE(TRACE_ERROR, "FAILURE: DatabaseFolder needs to be specified");
        return;
    }
    const int busyTimeout = parts.startBusyTimeoutMs;
    _database = std::make_unique<LocalFileDatabase>(*this, databaseFolder, scanInterval, scanInterval, scanInterval,
                                                    maxChangePerDelta, std::move(parts));
    _database->SetStartBusyTimeout(busyTimeout);
}

FileServer::~FileServer() = default;

bool FileServer::Initialize() {
    if (IsInitialized()) {
        return true;
    }
    ZYN_TRACE(TRACE_INFO, "FileServer::Initialize() starts");
    if (!_database) {
        return false;
    }
    // A database that cannot be opened now is waited for on the thread.
    TryOpenDatabase();
    ZYN_TRACE(TRACE_INFO, "FileServer::Initialize() done");
    return Processor::Initialize();
}

bool FileServer::TryOpenDatabase() {
    const std::string path = ZynNativePath::Display(_database->DatabaseFile());
    const bool opened = _database->IsInitialized() ? _database->RunStartupRepairs()
                                                   : _database->Initialize() && !_database->StartupRepairsPending();
    if (opened) {
        if (_openRetryDelay > 0) {
            ZYN_TRACE(TRACE_INFO, "FileServer: the library database <%s> is open; scanning and uploading start",
                      path.c_str());
        }
        _openRetryDelay = 0;
        _openProblem.clear();
        TheConfig->SetLibraryOpenProblem(std::string());
        return true;
    }
    const std::string problem =
        _database->IsInitialized() ? _database->StartupRepairFailure() : _database->OpenFailure();
    if (_openRetryDelay == 0) {
        _openRetryDelay = _openRetryFirst;
        ZYN_TRACE(TRACE_ERROR,
                  "FileServer: the library database <%s> cannot be opened: %s. Nothing is scanned or uploaded until "
                  "it opens; it is tried again in %d seconds, then less and less often. The file is left as it is.",
                  path.c_str(), problem.c_str(), static_cast<int>(_openRetryDelay));
    } else {
        _openRetryDelay = std::min(2 * _openRetryDelay, _openRetryMax);
        if (problem != _openProblem) {
            ZYN_TRACE(TRACE_WARNING, "FileServer: the library database <%s> still cannot be opened: %s", path.c_str(),
                      problem.c_str());
        } else {
            ZYN_TRACE(TRACE_DEBUG, "FileServer: the library database still cannot be opened; next attempt in %d s",
                      static_cast<int>(_openRetryDelay));
        }
    }
    _openProblem = problem;
    TheConfig->SetLibraryOpenProblem(problem);
    return false;
}

bool FileServer::Process(int threadIndex) {
    TRACE_ASSERT(0 == threadIndex);
    ZYN_TRACE(TRACE_INFO, "FileServer::Process() starts");
    const int64_t wait = PassWaitSeconds(_scanInterval);
    bool shuttingDown = false;
    while (_database && !IsDatabaseOpen() && !shuttingDown) {
        shuttingDown =
            _openRetryWait ? _openRetryWait(_openRetryDelay) || MustShutdown() : WaitMustShutdown(_openRetryDelay);
        if (!shuttingDown && TryOpenDatabase() && _databaseOpened) {
            _databaseOpened();
        }
    }
    while (!shuttingDown) {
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
