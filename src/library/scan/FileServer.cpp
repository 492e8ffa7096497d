#include "library/scan/FileServer.h"

#include <algorithm>
#include <utility>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "library/database/DatabaseStop.h"

namespace {

// The open's waits when no test hands in its own: the file server's interruptible wait, and the
// database's clock.
class FileServerTiming : public EngineTiming {
public:
    explicit FileServerTiming(std::function<int64_t()> now) : _now(std::move(now)) {}
    bool Wait(Processor& processor, int64_t seconds) override {
        return seconds <= 0 ? processor.MustShutdown() : processor.WaitMustShutdown(seconds);
    }
    int64_t NowSeconds() override { return _now(); }
    int Random(int min, int) override { return min; }

private:
    std::function<int64_t()> _now;
};

}  // namespace

FileServer::FileServer(const ZynFilePath& databaseFolder, unsigned scanInterval, unsigned maxChangePerDelta,
                       LocalFileDatabaseParts parts)
    : Processor("FileServer", 1), _scanInterval(scanInterval), _openTiming(std::move(parts.openTiming)) {
    if (databaseFolder.isEmpty()) {
        // Ending the process here would skip the engine's shutdown: the start fails instead.
        ZYN_TRACE(TRACE_ERROR, "FAILURE: DatabaseFolder needs to be specified");
        return;
    }
    const int busyTimeout = parts.startBusyTimeoutMs;
    const DatabaseWriteBackoff backoff{parts.openRetryFirstSeconds, parts.openRetryMaxSeconds};
    _database = std::make_unique<LocalFileDatabase>(*this, databaseFolder, scanInterval, scanInterval, scanInterval,
                                                    maxChangePerDelta, std::move(parts));
    _database->SetStartBusyTimeout(busyTimeout);
    if (!_openTiming) {
        LocalFileDatabase* database = _database.get();
        _openTiming = std::make_shared<FileServerTiming>([database] { return database->Now(); });
    }
    _openRetry = std::make_unique<DatabaseWriteRetry>(*this, *_openTiming, _database.get(), DatabaseWriteKind::Open,
                                                      backoff, "the opening of the library database");
    _openRetry->Name("the opening of the library database", "scanning, uploads and downloads");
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

void FileServer::Shutdown() {
    if (_database) {
        _database->StopWaitingForLocks();
    }
    Processor::Shutdown();
}

bool FileServer::TryOpenDatabase() {
    // One attempt of the library's one write retry: the open, or the start-up repairs that an open
    // left waiting. What could not be done is named in the open's own words.
    const DatabaseWriteRetry::Result result = _openRetry->Attempt([this] {
        const bool opened = _database->IsInitialized() ? _database->RunStartupRepairs()
                                                       : _database->Initialize() && !_database->StartupRepairsPending();
        if (!opened) {
            _openRetry->Explain(_database->IsInitialized() ? _database->StartupRepairFailure()
                                                           : _database->OpenFailure());
        }
        return opened;
    });
    if (result == DatabaseWriteRetry::Result::Written) {
        _openRetryDelay = 0;
        TheConfig->SetLibraryOpenProblem(std::string());
        return true;
    }
    _openRetryDelay = result == DatabaseWriteRetry::Result::Later ? _openRetry->RetryInSeconds() : 0;
    // The window says why in words of its own: another program, a full disk, a read-only file.
    const int fault = _openRetry->LastFault();
    const StatusSignals::ChoiceFailure cause =
        _database->DiskFull(fault) ? StatusSignals::CHOICE_DISK_FULL : DatabaseWriteRetry::CauseOf(fault);
    TheConfig->SetLibraryOpenProblem(
        _database->IsInitialized() ? _database->StartupRepairFailure() : _database->OpenFailure(), cause);
    return false;
}

bool FileServer::Process(int threadIndex) {
    TRACE_ASSERT(0 == threadIndex);
    ZYN_TRACE(TRACE_INFO, "FileServer::Process() starts");
    const int64_t wait = PassWaitSeconds(_scanInterval);
    bool shuttingDown = false;
    while (_database && !IsDatabaseOpen() && !shuttingDown) {
        // Waits for locks that were ended for the program's stop make no attempt: each would fail at
        // once, and the shutdown follows.
        shuttingDown = _database->WaitingForLocksStopped() || EveryDatabaseWaitStopped() ||
                       _openTiming->Wait(*this, _openRetryDelay) || MustShutdown();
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
        // The transfers' last shared writes go into the file, and the thread that commits them ends.
        _database->EndTransfers();
    }
    ZYN_TRACE(TRACE_INFO, "FileServer::Process() returns");
    return true;
}
