// Shared set-up of the user-interface tests: the binary's one QApplication (offscreen, created by
// UiTestEnvironment.cpp before the first test), and a configuration over an in-memory preference
// store installed as TheConfig.
#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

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

// An in-memory preference store that also keeps the names of the values written, in order.
class RecordingPreferenceStore : public MemoryPreferenceStore {
public:
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override {
        std::string ascii;
        for (char16_t unit : name) {
            ascii.push_back(static_cast<char>(unit));
        }
        written.push_back(ascii);
        return MemoryPreferenceStore::Set(key, name, value);
    }
    std::vector<std::string> written;
};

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
    std::shared_ptr<RecordingPreferenceStore> store = std::make_shared<RecordingPreferenceStore>();
    ConfigManager config;
};

}  // namespace uitest
