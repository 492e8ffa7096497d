// Shared pieces of the engine processor tests: a timing seam that records waits and moves its own
// clock instead of sleeping, a scratch library database with a configuration pointed at a fresh
// fake service, and a counter of the critical-error signal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../base/FakeTiming.h"
#include "../base/SignalTestSupport.h"
#include "../library/FileDatabaseTestSupport.h"
#include "FakeService.h"
#include "base/EngineTiming.h"
#include "base/GlobalSignals.h"
#include "base/Processor.h"
#include "base/SignalSlot.h"
#include "service/CurlHttpClient.h"

namespace enginetest {

// Waits (a hang check: 60 real seconds at most) until the condition holds, looking every 10 ms.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using FakeTiming = timingtest::FakeTiming;

// Counts PeerSignals::criticalError.
class CriticalErrorCounter {
public:
    CriticalErrorCounter() {
        _connectors.Connect<Connector1>(ThePeerSignals.criticalError, &CriticalErrorCounter::Slot);
    }
    ~CriticalErrorCounter() {
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    int Count() {
        loop.RunAll();
        return _count;
    }

private:
    void Slot(PeerSignals::CriticalError) { ++_count; }
    signaltest::ManualLoop loop;
    int _count = 0;
    ConnectorGroup<CriticalErrorCounter> _connectors{this, &loop};
};

// Checks that the service made the playlist of client id `playlist` and took each of the entries
// (by client id) into it, refusing none.
inline void ExpectPlaylistHoldsEntries(fakeservice::FakeService& fake, const std::string& playlist,
                                       const std::vector<std::string>& entries) {
    auto lock = fake.uploads().Lock();
    const std::string list = fake.uploads().playlists[playlist];
    ASSERT_FALSE(list.empty()) << "no playlist " << playlist << " on the service";
    for (const std::string& entry : entries) {
        EXPECT_EQ(list, fake.uploads().entryPlaylists[entry]) << entry;
    }
    EXPECT_TRUE(fake.uploads().refusedEntries.empty());
}

// A scratch library database, the configuration pointed at a fake service, and a fake timing.
class EngineTest : public librarytest::FileDatabaseTest {
protected:
    void SetUp() override {
        librarytest::FileDatabaseTest::SetUp();
        fake = std::make_unique<fakeservice::FakeService>(serviceFolder.Path());
        config.config._configXml = fake->Config();
        config.config._machineIdentifier = ZynUtf8String("machine-7");
        config.config.SetCurrentSID(ZynUtf8String("sid-one"));
        // The service knows the SID and the machine the configuration holds.
        auto lock = fake->library().Lock();
        fake->library().account.sid = "sid-one";
        fake->library().machineId = "machine-7";
        CurlHttpClient::ForgetLostConnections();
        CurlHttpClient::NoteSignedIn();
    }
    void TearDown() override { fake->Stop(); }

    testsupport::ScratchFolder serviceFolder;
    std::unique_ptr<fakeservice::FakeService> fake;
    std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
};

}  // namespace enginetest
