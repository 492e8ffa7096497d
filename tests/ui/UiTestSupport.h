// Shared set-up of the user-interface tests: the binary's one QApplication (offscreen, created by
// UiTestEnvironment.cpp before the first test), and a configuration over an in-memory preference
// store installed as TheConfig.
#pragma once

#include <QCoreApplication>

#include <memory>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace uitest {

// Delivers everything queued for the GUI thread so far (in-house callables included).
inline void DeliverQueued() { QCoreApplication::sendPostedEvents(); }

// A configuration with in-memory preferences, installed as TheConfig for the test's duration.
class ConfigTest : public testsupport::LogCaptureTest {
protected:
    ConfigTest() {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            store, std::make_shared<SecretProtector>(folder / "secret.key")));
        TheConfig = &config;
    }
    ~ConfigTest() override { TheConfig = nullptr; }

    testsupport::ScratchFolder folder;
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    ConfigManager config;
};

}  // namespace uitest
