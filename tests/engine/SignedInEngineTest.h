// The whole engine over the fake service: an account signed in with the account session, a music
// folder to upload and quick status checks, the engine started through the peer entry points by
// each test and stopped after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../service/ServiceTestSupport.h"
#include "EngineTestSupport.h"
#include "ScratchFolder.h"
#include "engine/AppProcessor.h"
#include "engine/Peer.h"
#include "engine/ServerProcessor.h"
#include "service/AccountSession.h"

namespace enginetest {

// Notes the result of each sign-in attempt.
class SignInResult {
public:
    SignInResult() {
        _connectors.Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete, &SignInResult::Slot);
    }
    ~SignInResult() {
        _connectors.DisconnectAll();
        loop.RunAll();
    }
    AccountSessionSignals::LoginResult Next() {
        EXPECT_TRUE(loop.WaitForCallable());
        loop.RunAll();
        return result;
    }

private:
    void Slot(AccountSessionSignals::LoginResult value, bool) { result = value; }
    servicetest::QueueLoop loop;
    AccountSessionSignals::LoginResult result = AccountSessionSignals::LOGIN_OK;
    ConnectorGroup<SignInResult> _connectors{this, &loop};
};

class SignedInEngineTest : public EngineTest {
protected:
    static constexpr const char* kAccount = "listener@example.com";
    static constexpr const char* kPassword = "engine pass+word";

    void SetUp() override {
        EngineTest::SetUp();
        db.reset();
        config.config._databaseFolder = DatabaseFolder();
        config.config.SetUsername(ZynUtf8String(kAccount));
        config.config.SetAccountSettings(ZynUtf8String(kPassword));
        config.config.SetMusicFilesSharing(0);
        config.config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music.Path()))});
        auto& server = config.config._configXml.ServerConfig;
        server.SampleUploadThreads = 1;
        server.MusicUploadThreads = 2;
        server.UploadExponentialRetryStartSeconds = 1;
        server.ExponentialRetryStartSeconds = 1;
        {
            auto lock = fake->library().Lock();
            fake->library().account.email = kAccount;
            fake->library().account.password = kPassword;
        }
        AppProcessor::SetServerOptionsFactory([this] { return ServerOptions(); });
        SignIn();
    }
    void TearDown() override {
        PeerShutdown();
        PeerSetCallback(nullptr);
        AppProcessor::SetServerOptionsFactory(nullptr);
        EngineTest::TearDown();
    }

    // What the engine starts with: the test's timing and quick status checks. Read when the engine
    // starts, so that a test may change what an override adds before then.
    virtual ServerProcessor::Options ServerOptions() {
        ServerProcessor::Options options;
        options.timing = timing;
        options.firstStatusMs = 100;
        options.statusIntervalMs = 200;
        return options;
    }

    void SignIn() {
        SignInResult result;
        AccountSession session;
        ASSERT_TRUE(session.Startup());
        EmitSignal0(TheAccountSessionSignals.loginInteractive);
        EXPECT_EQ(AccountSessionSignals::LOGIN_OK, result.Next());
        session.Shutdown();
        session.WaitShutdownCompletion();
    }

    // The hash as the upload metadata carries it.
    static std::string Escaped(const std::string& hash) {
        std::string text;
        for (char c : hash) {
            text += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        }
        return text;
    }

    // The folder of music to upload.
    testsupport::ScratchFolder music;
};

}  // namespace enginetest
