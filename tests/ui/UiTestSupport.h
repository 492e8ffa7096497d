// Shared set-up of the user-interface tests: the binary's one QApplication (offscreen, created by
// UiTestEnvironment.cpp before the first test), and a configuration over an in-memory preference
// store installed as TheConfig.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"
#include "ui/status/SelectionStatus.h"

namespace uitest {

// Delivers everything queued for the GUI thread so far (in-house callables included).
inline void DeliverQueued() { QCoreApplication::sendPostedEvents(); }

// Runs the GUI thread's events until the condition holds (true), or for at most 30 s (false): for
// work that another thread hands back to the GUI thread.
inline bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The named child of a widget, failing the test when there is none.
template <typename T>
T* Child(const QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Records every value of a one-argument Qt signal.
template <typename T = int, typename Sender, typename Signal>
std::shared_ptr<std::vector<T>> Record(Sender* sender, Signal signal) {
    auto values = std::make_shared<std::vector<T>>();
    QObject::connect(sender, signal, [values](T value) { values->push_back(value); });
    return values;
}

// Hands a selection summary to the status singleton, as the core's summary would.
inline void SetSelection(int newCount, int unselected, std::map<std::string, int> countByKey = {}) {
    auto* selection = new StatusSignals::FileSelectionDesc;
    selection->newCount = newCount;
    selection->unselectedCount = unselected;
    selection->countByKey = std::move(countByKey);
    SelectionStatus::Instance()->setFileSelection(selection);
}
// Makes an executable file at <folder>/<name> the configuration's program, as the program's start
// does with its own path: the autostart entry names only a program that is there to start.
inline void PlaceProgram(ConfigManager& config, const std::string& folder, const char* name = "tunepost") {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    config._executableFolder = ZynFilePath(ZynUtf8String(folder));
    config._executableName = ZynFilePath(ZynUtf8String(name));
}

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
        config.InstallPreferenceStore(
            std::make_unique<UserPreferencesRegistry>(store, std::make_shared<SecretProtector>(folder / "secret.key")));
        TheConfig = &config;
    }
    ~ConfigTest() override { TheConfig = nullptr; }

    testsupport::ScratchFolder folder;
    std::shared_ptr<RecordingPreferenceStore> store = std::make_shared<RecordingPreferenceStore>();
    ConfigManager config;
};

}  // namespace uitest
