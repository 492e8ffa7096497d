// Shared pieces of the service tests: a configuration pointed at a fresh fake service, a counter
// of the authentication-error signal, and a small client on the HTTP base whose waits and aborts
// the test controls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeService.h"
#include "ScratchFolder.h"
#include "base/EventLoopInterface.h"
#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"
#include "service/CurlHttpClient.h"

namespace servicetest {

// A loop that only queues; the test runs what arrived, or waits for it.
class QueueLoop : public EventLoopInterface {
public:
    ~QueueLoop() override { RunAll(); }
    void QueueCallable(Callable* callable) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back(callable);
        _changed.notify_all();
    }
    // Waits up to the limit (real milliseconds) until something is queued; false when nothing came.
    bool WaitForCallable(int limitMs = 120000) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return !_queue.empty(); });
    }
    bool TryQueueCallable(Callable* callable, Callable*& dropped) override {
        dropped = nullptr;
        QueueCallable(callable);
        return true;
    }
    void* AddTimer(ZynTimerBase*) override { return nullptr; }
    void RemoveTimer(ZynTimerBase*, void*) override {}
    int RunAll() {
        int count = 0;
        for (;;) {
            Callable* callable = nullptr;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_queue.empty()) {
                    return count;
                }
                callable = _queue.front();
                _queue.pop_front();
            }
            callable->Execute();
            delete callable;
            ++count;
        }
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Callable*> _queue;
};

// A preference store in memory that can be told to refuse every write.
class SwitchableStore : public PreferenceStore {
public:
    PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) override {
        return memory.Query(key, name, value);
    }
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override {
        if (refuseWrites) {
            return PreferenceResult{PreferenceStatus::Failed, EIO};
        }
        return memory.Set(key, name, value);
    }
    PreferenceResult Delete(const std::string& key, const std::u16string& name) override {
        return memory.Delete(key, name);
    }

    MemoryPreferenceStore memory;
    std::atomic<bool> refuseWrites{false};
};

// Counts StatusSignals::authenticationError.
class AuthErrorCounter {
public:
    AuthErrorCounter() {
        _connectors.Connect<Connector0<AuthErrorCounter>>(TheStatusSignals.authenticationError,
                                                          &AuthErrorCounter::Slot);
    }
    ~AuthErrorCounter() { _connectors.DisconnectAll(); }
    int Count() {
        _loop.RunAll();
        return _count;
    }

private:
    void Slot() { ++_count; }
    QueueLoop _loop;
    int _count = 0;
    ConnectorGroup<AuthErrorCounter> _connectors{this, &_loop};
};

// A fresh fake service and a configuration (TheConfig) whose URLs point at it.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_unique<fakeservice::FakeService>(folder.Path());
        config.InstallPreferenceStore(
            std::make_unique<UserPreferencesRegistry>(store, std::make_shared<SecretProtector>(folder / "secret.key")));
        config._configXml = fake->Config();
        TheConfig = &config;
        CurlHttpClient::ForgetLostConnections();
        CurlHttpClient::NoteSignedIn();
    }
    void TearDown() override {
        fake->Stop();
        TheConfig = nullptr;
        CurlHttpClient::SetLowSpeedTimeSeconds(120);
        CurlHttpClient::SetNetworkWaitMs(1000);
    }

    testsupport::ScratchFolder folder;
    std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>();
    ConfigManager config;
    std::unique_ptr<fakeservice::FakeService> fake;
};

// A client on the HTTP base: a GET (or a POST of a body) whose waits are recorded and advance a
// clock of its own instead of sleeping.
class TestHttpClient : public CurlHttpClient {
public:
    TestHttpClient() {
        setClock([this] { return clockMs; });
    }

    CURLcode Get(const std::string& url, bool retry) {
        addCommonOptions(url);
        addSslOptions();
        return performHttpOperation(url, retry);
    }
    CURLcode Post(const std::string& url, const std::string& body, bool retry) {
        postBody = body;
        addCommonOptions(url);
        addPostOptions(postBody.data(), static_cast<int>(postBody.size()));
        addSslOptions();
        return performHttpOperation(url, retry);
    }

    size_t appendResponse(const char* data, size_t size, size_t count) override {
        body.append(data, size * count);
        return size * count;
    }
    void clearResponse() override { body.clear(); }
    void addAuthorizationHeader() override { ++authorizationCalls; }
    bool isAborted() override {
        return aborted || OwnerMustShutdown(owner) ||
               (abortAfterWaits >= 0 && static_cast<int>(waits.size()) >= abortAfterWaits);
    }
    Processor* stopOwner() override { return owner; }
    bool isPaused() override { return paused; }
    bool isStale() override { return stale; }
    bool wait(int seconds) override {
        waits.push_back(seconds);
        clockMs += static_cast<int64_t>(seconds) * 1000;
        if (onWait) {
            onWait(seconds);
        }
        return false;
    }

    void setSignalAuthErrorOn403(bool value) { signalAuthErrorOn403_ = value; }
    void setLogProxyDetails(bool value) { logProxyDetails_ = value; }

    std::string body;
    std::string postBody;
    std::vector<int> waits;
    int authorizationCalls = 0;
    std::atomic<bool> aborted{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stale{false};
    int abortAfterWaits = -1;    // aborted once this many waits happened
    Processor* owner = nullptr;  // aborted once it shuts down, which wakes a transfer
    int64_t clockMs = 1000000;
    std::function<void(int)> onWait;
};

// A scripted reply of a status, with optional headers.
inline fakeservice::ScriptedReply Status(int status, fakeservice::HeaderPairs headers = {}) {
    fakeservice::ScriptedReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.body = "status " + std::to_string(status);
    return reply;
}

}  // namespace servicetest
