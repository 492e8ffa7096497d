// The one QApplication of this test binary. It is made before the first test and removed after the
// last, once the status singletons (which hold connections on its GUI loop) are gone.
#include <QApplication>
#include <QLocale>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "ui/common/AppUtils.h"
#include "ui/status/StatusSingletons.h"

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // CTest sets the platform; a direct run of the binary gets the same.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The system proxy lookup chooses its source once, at its first request: the proxy
        // variables here, never the settings of a desktop session the tests happen to run in.
        for (const char* name : {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"}) {
            unsetenv(name);
        }
        _application = std::make_unique<QApplication>(_argc, _argv);
        // Counts with digit grouping read the same on every machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The desktop of these tests shows a tray unless a test says otherwise.
        AppUtils::SetSystemTrayProbe([] { return true; });
    }
    void TearDown() override {
        DestroyStatusSingletons();
        _application.reset();
    }

private:
    int _argc = 1;
    char _name[9] = "ui_tests";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QApplication> _application;
};

[[maybe_unused]] ::testing::Environment* const theEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under the address checker freed memory is filled, so that Qt's own code, which is not checked,
// crashes on a window deleted under its feet instead of reading its old contents intact. The
// options of ASAN_OPTIONS still come on top.
extern "C" const char* __asan_default_options() { return "max_free_fill_size=4096:free_fill_byte=190"; }
#endif
