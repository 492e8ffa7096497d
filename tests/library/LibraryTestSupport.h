// Shared support of the library database tests: the configuration installed as TheConfig for one
// test (ScopedTestConfig, LibraryTestConfig.h), a scratch database folder, the owning processor
// (never started; Shutdown raises its flag), a settable wall clock, a capture of the database
// signals on a loop the test drives, the count of a log capture's ERROR lines, and SQL scripts run
// with the sqlite3 command-line program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../base/FakeTiming.h"
#include "../base/SignalTestSupport.h"
#include "LibraryTestConfig.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/EngineTiming.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/SignalSlot.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "library/database/SqliteDatabase.h"

namespace librarytest {

// Wall-clock seconds that the test sets.
class SettableClock {
public:
    explicit SettableClock(int64_t start = 1700000000) : now(start) {}
    WallClock Clock() {
        return [this] { return now; };
    }
    int64_t now;
};

// The database's owner: never started; Shutdown raises the flag that long operations check.
class OwnerProcessor : public Processor {
public:
    OwnerProcessor() : Processor("FileServer", 1) {}
};

// Records what the library emits on the global database signals; RunAll delivers.
class SignalCapture {
public:
    SignalCapture() {
        _connectors.Connect<Connector2>(TheDatabaseSignals.updatedRevision, &SignalCapture::OnUpdatedRevision);
        _connectors.Connect<Connector1>(TheDatabaseSignals.revisionClosed, &SignalCapture::OnRevisionClosed);
        _connectors.Connect<Connector1>(TheDatabaseSignals.metadataUploaded, &SignalCapture::OnMetadataUploaded);
        _connectors.Connect<Connector0>(TheDatabaseSignals.musicFilesImportFailed, &SignalCapture::OnImportFailed);
        _connectors.Connect<Connector1>(TheStatusSignals.fileSelectionChanged, &SignalCapture::OnSelectionChanged);
        _connectors.Connect<Connector0>(TheDatabaseSignals.transferWritesLost, &SignalCapture::OnTransferWritesLost);
    }
    ~SignalCapture() {
        loop.RunAll();  // pointer payloads reach their owner
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    SignalCapture(const SignalCapture&) = delete;
    SignalCapture& operator=(const SignalCapture&) = delete;

    int RunAll() { return loop.RunAll(); }

    void OnUpdatedRevision(int revision, bool newRoot) { updatedRevisions.emplace_back(revision, newRoot); }
    void OnRevisionClosed(int revision) { revisionsClosed.push_back(revision); }
    void OnMetadataUploaded(int revision) { metadataUploaded.push_back(revision); }
    void OnImportFailed() { ++importFailed; }
    void OnTransferWritesLost() { ++transferWritesLost; }
    // The receiver owns the record.
    void OnSelectionChanged(StatusSignals::FileSelectionDesc* desc) { selections.emplace_back(desc); }

    signaltest::ManualLoop loop;
    std::vector<std::pair<int, bool>> updatedRevisions;
    std::vector<int> revisionsClosed;
    std::vector<int> metadataUploaded;
    int importFailed = 0;
    int transferWritesLost = 0;
    std::vector<std::unique_ptr<StatusSignals::FileSelectionDesc>> selections;

private:
    ConnectorGroup<SignalCapture> _connectors{this, &loop};
};

// The ERROR lines a capture holds.
inline size_t ErrorLines(const testsupport::LogCapture& log) {
    size_t count = 0;
    for (const testsupport::LogLine& line : log.Lines()) {
        count += line.level == TRACE_ERROR ? 1 : 0;
    }
    return count;
}

// Runs an SQL script on a database file with the sqlite3 command-line program; false when it fails.
// Like any other program it waits a few seconds for a write lock that the program holds (a batch
// open until its cut).
inline bool RunSqlScript(const std::string& databaseFile, const std::string& script, const std::string& scratchFolder) {
    std::string scriptFile = scratchFolder + "/script.sql";
    {
        std::ofstream out(scriptFile);
        out << ".bail on\n.timeout 5000\n" << script << "\n";
    }
    std::string command =
        "sqlite3 '" + databaseFile + "' < '" + scriptFile + "' > '" + scratchFolder + "/script.out' 2>&1";
    return std::system(command.c_str()) == 0;
}

// The text of a fixture script of this folder, with every "@SCRATCH@" replaced by the folder.
inline std::string FixtureScript(const std::string& name, const std::string& scratchFolder) {
    std::ifstream in(std::string(TUNEPOST_LIBRARY_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    for (size_t at = script.find("@SCRATCH@"); at != std::string::npos; at = script.find("@SCRATCH@", at)) {
        script.replace(at, 9, scratchFolder);
        at += scratchFolder.size();
    }
    return script;
}

// The file server's wait before it tries to open the library database again
// (LocalFileDatabaseParts::openTiming): held until the test releases it (at most 60 s).
class OpenRetryGate : public EngineTiming {
public:
    // The gate as the parts take it; the test owns it and keeps it past the file server.
    std::shared_ptr<EngineTiming> Timing() { return std::shared_ptr<EngineTiming>(std::shared_ptr<EngineTiming>(), this); }
    bool Wait(Processor& processor, int64_t) override {
        std::unique_lock<std::mutex> lock(_mutex);
        _released.wait_for(lock, std::chrono::seconds(60), [this] { return _open; });
        return processor.MustShutdown();
    }
    int64_t NowSeconds() override { return 1700000000; }
    int Random(int min, int) override { return min; }
    void Release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _released.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _released;
    bool _open = false;
};

// Base fixture: configuration, clock, owner, signals, a scratch folder for the database.
class LibraryTest : public ::testing::Test {
protected:
    std::string DatabaseFile() const { return folder / "ServerDatabase.db"; }
    ZynFilePath DatabaseFolder() const { return PathOf(folder.Path()); }
    bool RunSql(const std::string& script) { return RunSqlScript(DatabaseFile(), script, folder.Path()); }

    ScopedTestConfig config;
    testsupport::ScratchFolder folder;
    SettableClock clock;
    OwnerProcessor owner;
    SignalCapture signals;
};

}  // namespace librarytest
