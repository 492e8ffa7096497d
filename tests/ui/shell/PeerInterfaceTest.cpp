/*
 * Tests PeerInterface against a fake PeerApi that records each engine call, the thread that made
 * it, and hands out preset start results. The fixture installs the fake and points the database
 * folder at a temporary folder. It also connects peerStarted and peerStopped so each answer is
 * recorded as text on the thread that emits it. The cases cover stopping with and without reset,
 * deleting every database file with its companions, reset order, start failures, running with no
 * engine installed, queued requests on the peer thread, and registering the callback once per
 * instance.
 */
#include <QMetaObject>
#include <QThread>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "base/Trace.h"
#include "ui/common/AppUtils.h"
#include "ui/shell/PeerInterface.h"

namespace {

// Records every engine call with the thread that made it.
struct Calls {
    // Guards all three vectors, since calls can arrive from the peer thread while the test thread
    // reads them.
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<QThread*> threads;
    std::vector<int> startResults;  // answered in turn; 0 once used up

    void Add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        threads.push_back(QThread::currentThread());
    }
    // What was recorded, read under the lock that the peer thread wrote it under.
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }
    std::vector<QThread*> Threads() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }
};

// Stands in for the engine: each override only records its name, and Start also returns the next
// preset result.
class FakePeerApi : public PeerApi {
public:
    explicit FakePeerApi(std::shared_ptr<Calls> calls) : _calls(std::move(calls)) {}
    int Start() override {
        _calls->Add("start");
        // Taken only after Add has returned, because Add locks the same non-recursive mutex and
        // locking it twice would deadlock.
        std::lock_guard<std::mutex> lock(_calls->mutex);
        if (_calls->startResults.empty()) {
            return 0;
        }
        // Results are consumed from the front: {0, 0, 22} answers 0, 0, 22, then 0 for every later
        // start.
        const int result = _calls->startResults.front();
        _calls->startResults.erase(_calls->startResults.begin());
        return result;
    }
    void Shutdown() override { _calls->Add("shutdown"); }
    void RegisterCallback() override { _calls->Add("callback"); }

private:
    std::shared_ptr<Calls> _calls;
};

class PeerInterfaceTest : public uitest::ConfigTest {
protected:
    PeerInterfaceTest() {
        // The fake shares calls with the fixture, so a test can preset startResults and read the
        // recorded names afterwards.
        PeerApi::Install(std::make_unique<FakePeerApi>(calls));
        // Points database deletion at the temporary folder, where
        // DeletingDatabaseFilesTriesEveryFile creates its files.
        config._databaseFolder = ZynFilePath(ZynUtf8String(folder.Path()));
        // The answers, recorded on the thread that emits them.
        QObject::connect(
            &bridge, &PeerInterface::peerStarted, &bridge, [this](bool ok) { Answer(ok ? "started" : "start failed"); },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &PeerInterface::peerStopped, &bridge, [this](bool ok) { Answer(ok ? "stopped" : "stop failed"); },
            Qt::DirectConnection);
    }
    // finish runs before the engine is uninstalled, so an engine call made while finishing still
    // reaches the fake.
    ~PeerInterfaceTest() override {
        bridge.finish();
        PeerApi::Install(nullptr);
    }

    // May run on the peer thread, so answers is written and copied only under answersMutex.
    void Answer(const std::string& answer) {
        std::lock_guard<std::mutex> lock(answersMutex);
        answers.push_back(answer);
    }
    std::vector<std::string> Answers() {
        std::lock_guard<std::mutex> lock(answersMutex);
        return answers;
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::mutex answersMutex;
    std::vector<std::string> answers;
    PeerInterface bridge;
};

TEST_F(PeerInterfaceTest, StopWithResetClearsTheCountersWithoutDatabaseFiles) {
    config.SetMusicFilesUploaded(12);
    config.SetCurrentBatchRevision(3);
    // A reset stop zeroes both counters and deletes the database files once; the stop without
    // reset below leaves the deletion count at 1.
    EXPECT_TRUE(bridge.StopPeer(true));
    EXPECT_EQ(0, config.GetMusicFilesUploaded());
    EXPECT_EQ(0, config.GetCurrentBatchRevision());
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "DB files deleted"));
    EXPECT_EQ(std::vector<std::string>{"stopped"}, answers);

    EXPECT_TRUE(bridge.StopPeer(false));
    EXPECT_EQ(1u, log.Count("DB files deleted"));
}

TEST_F(PeerInterfaceTest, DeletingDatabaseFilesTriesEveryFile) {
    std::vector<std::string> names;
    // Four base names times four companions give sixteen files, all of which must go.
    for (const char* base :
         {"ClientContent.db", "ClientDatabase.db", "ServerDatabase.db", "ServerAlbumArtDatabase.db"}) {
        for (const char* companion : {"", "-journal", "-wal", "-shm"}) {
            names.push_back(std::string(base) + companion);  // a write-ahead log left would come back
        }
    }
    for (const std::string& name : names) {
        std::ofstream(folder / name) << "data";
    }
    // Not in the list, so deletion must leave it in place.
    std::ofstream(folder / "other.db") << "kept";
    EXPECT_TRUE(AppUtils::DeleteDatabaseFiles());
    for (const std::string& name : names) {
        EXPECT_NE(0, access((folder / name).c_str(), F_OK)) << name;
    }
    EXPECT_EQ(0, access((folder / "other.db").c_str(), F_OK));

    // The first and the last name cannot be removed (folders in their place): false, and the files
    // between them are gone all the same.
    mkdir((folder / names.front()).c_str(), 0700);
    mkdir((folder / names.back()).c_str(), 0700);
    // A deletable file between the two folders, which must still be removed although the call
    // fails.
    std::ofstream(folder / "ServerDatabase.db") << "data";
    EXPECT_FALSE(AppUtils::DeleteDatabaseFiles());
    EXPECT_NE(0, access((folder / "ServerDatabase.db").c_str(), F_OK));
    // One log line for each folder that could not be removed.
    EXPECT_EQ(2u, log.CountContaining("Could not delete database file"));
}

TEST_F(PeerInterfaceTest, ResetAnswersStoppedThenStarted) {
    // A reset is a shutdown followed by a start, answered in the same order.
    EXPECT_TRUE(bridge.ResetPeer(false));
    EXPECT_EQ((std::vector<std::string>{"stopped", "started"}), answers);
    EXPECT_EQ((std::vector<std::string>{"shutdown", "start"}), calls->names);
    EXPECT_EQ(1u, log.Count("Exiting PeerInterface::ResetPeer()"));
}

TEST_F(PeerInterfaceTest, StartResults) {
    // The third start gets 22, so it fails, answers "start failed" and logs that code.
    calls->startResults = {0, 0, 22};
    EXPECT_TRUE(bridge.StartPeer());
    EXPECT_TRUE(bridge.StartPeer());
    EXPECT_FALSE(bridge.StartPeer());
    EXPECT_EQ((std::vector<std::string>{"started", "started", "start failed"}), answers);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Thread creation failed with error 22"));

    // A failing start inside a reset makes the whole reset fail, with its own error line.
    calls->startResults = {5};
    EXPECT_FALSE(bridge.ResetPeer(false));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "PeerInterface::ResetPeer() failed to start peer."));
}

TEST_F(PeerInterfaceTest, TheEngineItselfRefusesToStartWithoutAnAccount) {
    // With no engine installed, starting fails with code -1 after the settings error, yet stopping
    // still succeeds.
    PeerApi::Install(nullptr);
    EXPECT_FALSE(bridge.StartPeer());
    EXPECT_EQ(1u,
              log.Count(TRACE_ERROR, "Screen Name and machineIdentifier are required settings for the Peer to start"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Thread creation failed with error -1"));
    EXPECT_TRUE(bridge.StopPeer(false)) << "the engine only warns that no core runs";
}

TEST_F(PeerInterfaceTest, RequestsRunInOrderOnThePeerThreadAndTheFinalStopComesLast) {
    // Requests are queued to the peer thread and run there in the order they were sent.
    bridge.startInOwnThread();
    QMetaObject::invokeMethod(&bridge, "StartPeer", Qt::QueuedConnection);
    QMetaObject::invokeMethod(&bridge, "StopPeer", Qt::QueuedConnection, Q_ARG(bool, false));
    QMetaObject::invokeMethod(&bridge, "ResetPeer", Qt::QueuedConnection, Q_ARG(bool, false));
    bridge.finish();
    EXPECT_FALSE(bridge.isRunning());

    // Start, stop, and reset (shutdown then start) give four calls; finish adds a last shutdown
    // that emits no answer, so there are five calls against four answers.
    EXPECT_EQ((std::vector<std::string>{"start", "shutdown", "shutdown", "start", "shutdown"}), calls->Names());
    EXPECT_EQ((std::vector<std::string>{"started", "stopped", "stopped", "started"}), Answers());
    for (QThread* thread : calls->Threads()) {
        EXPECT_EQ(&bridge, thread);
        EXPECT_NE(QThread::currentThread(), thread);
    }
    // After finish, the object belongs to the test thread again.
    EXPECT_EQ(QThread::currentThread(), bridge.thread()) << "handed back for deletion";
}

TEST(PeerInterfaceInstanceTest, OneInstanceRegistersTheCallbackOnce) {
    auto calls = std::make_shared<Calls>();
    PeerApi::Install(std::make_unique<FakePeerApi>(calls));
    // Repeated instance() calls return the same object, and the callback is registered only once.
    PeerInterface* first = PeerInterface::instance();
    EXPECT_EQ(first, PeerInterface::instance());
    EXPECT_EQ(std::vector<std::string>{"callback"}, calls->names);
    PeerApi::Install(nullptr);
}

}  // namespace
