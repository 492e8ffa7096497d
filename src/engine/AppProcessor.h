// The root of the engine's processor tree for one sign-in: it checks the account settings, builds
// and starts the server processor (the hub) and then sleeps on its one thread until shutdown.
#pragma once

#include <functional>
#include <memory>

#include "base/Processor.h"
#include "engine/ServerProcessor.h"

class AppProcessor : public Processor {
public:
    // Tests: the options every new AppProcessor gives its server processor. Empty: the defaults.
    static void SetServerOptionsFactory(std::function<ServerProcessor::Options()> factory);

    AppProcessor();
    // Sends Stopped() to the registered callback when the core had sent Started(), then deletes
    // the server processor. Runs after the tree has ended (or when it never ran).
    ~AppProcessor() override;

    // Checks the account name and machine identifier, settles the music source, then initialises
    // and starts the server processor, which becomes this processor's child. False (nothing of the
    // tree left running) when any of that fails.
    bool Initialize() override;
    bool Process(int threadIndex) override;

    ServerProcessor* GetServerProcessor() { return _serverProcessor.get(); }
    // Set once Started() was sent for this core.
    void MarkStarted() { _started = true; }

private:
    std::unique_ptr<ServerProcessor> _serverProcessor;
    bool _started = false;
};
