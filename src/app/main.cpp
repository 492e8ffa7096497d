// The tunepost program: builds every process-wide object that the windows and the core rely on, in
// a fixed order, runs the GUI event loop, and tears them down in a fixed order once it ends. A
// second start for the same user and user folder hands "Do I exist?" to the running copy and ends;
// it never runs beside it, also when that copy does not answer.
// Before Qt's headers, whose emit keyword clashes with the logger's.
#include <log4cxx/helpers/loglog.h>

#include <QApplication>
#include <QTranslator>

#include <sys/time.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <curl/curl.h>
#include <google/protobuf/stubs/common.h>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "base/Trace.h"
#include "engine/Peer.h"
#include "service/ProxyResolver.h"
#include "service/TestConnectivityClient.h"
#include "ui/common/AppUtils.h"
#include "ui/common/CrashReporting.h"
#include "ui/common/QtProxyResolver.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/common/UiResources.h"
#include "ui/common/WinCustomStyle.h"
#include "ui/shell/AppObject.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PeerInterface.h"
#include "ui/shell/ProgramMainWindowParts.h"
#include "ui/shell/ProgramStartup.h"
#include "ui/status/StatusSingletons.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"

namespace {

constexpr int kPeerThreadStopMs = 30000;
constexpr unsigned long kToolsStopMs = 20000;

bool InitialiseXml() {
    try {
        xercesc::XMLPlatformUtils::Initialize();
        return true;
    } catch (const xercesc::XMLException&) {
        std::fprintf(stderr, "Tunepost: the XML parser could not be initialised\n");
        return false;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // The protocol message classes must run on the protobuf runtime they were generated for.
    GOOGLE_PROTOBUF_VERIFY_VERSION;

    std::ios::sync_with_stdio(false);
    // Text inside the program is UTF-8, and so is the system code page.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "");
    }
    log4cxx::helpers::LogLog::setQuietMode(true);
    const char** arguments = const_cast<const char**>(argv);

    // -v, -h, -w and an option without its value end the program in the configuration's start-up;
    // they need neither a display nor the running copy.
    if (ProgramStartup::EndsBeforeUserInterface(argc, arguments)) {
        const bool xml = InitialiseXml();
        const bool started = PeerInit(argc, arguments);
        if (xml) {
            xercesc::XMLPlatformUtils::Terminate();
        }
        PeerCleanup();
        return started ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (!ProgramStartup::HasDisplay()) {
        std::fprintf(stderr, "Tunepost: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); stopping.\n");
        return EXIT_FAILURE;
    }

    ProgramStartup::RouteQtMessagesToLog();
    // Before any thread of ours exists.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    InitUiResources();

    // What the start finds before the log exists is held for it (and what matters is said on the
    // terminal at once).
    TraceHoldLines();
    auto app = std::make_unique<AppObject>(argc, argv);
    QApplication::setStyle(new WinCustomStyle());

    // The start at log-in asks without bringing the running copy's window forward, and ends
    // without a message box when that copy does not answer.
    const bool atLogin = QCoreApplication::arguments().contains(QLatin1String(AppUtils::kLoginAutostartArgument));
    const ProgramStartup::RunningCopyTiming copyTiming = ProgramStartup::RunningCopyTimingFromEnvironment();
    const ProgramStartup::RunningCopyOutcome outcome =
        ProgramStartup::CheckRunningCopy(*app->peer(), atLogin, copyTiming);
    // What this start was given and does not use is said where the person who typed it reads it.
    ProgramStartup::SayUnusedArguments(argc, arguments, outcome != ProgramStartup::RunningCopyOutcome::Run);
    if (outcome != ProgramStartup::RunningCopyOutcome::Run) {
        // No log of this copy: its held lines go to standard error.
        TraceReleaseHeldLines(true);
        app.reset();
        curl_global_cleanup();
        return outcome == ProgramStartup::RunningCopyOutcome::Answered ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    // Without the single-instance lock (a full disk), it is taken as soon as it can be.
    ProgramStartup::RetakeInstanceLock(*app->peer(), copyTiming);

    ProxyResolver::Install(std::make_shared<QtProxyResolver>());
    QApplication::setQuitOnLastWindowClosed(false);
    const bool xml = InitialiseXml();

    // Creates TheConfig; without the program's own folder there is no preference store to go on with.
    if (!PeerInit(argc, arguments)) {
        std::fprintf(stderr, "Tunepost: the program's own folder cannot be determined; stopping.\n");
        if (xml) {
            xercesc::XMLPlatformUtils::Terminate();
        }
        PeerCleanup();
        ProxyResolver::Install(nullptr);
        curl_global_cleanup();
        return EXIT_FAILURE;
    }

    ProgramStartup::CheckCurlVersion(curl_version());
    // The Internet check of the troubleshooting tool and the windows (run off the GUI thread).
    AppUtils::SetConnectivityTest([] {
        TestConnectivityClient client;
        return client.Execute();
    });

    TheCrashHandlerHolder = new CrashHandlerHolder();
    AppUtils::ApplyStartupPreferences();

    auto translator = std::make_unique<QTranslator>();
    if (AppUtils::SetApplicationLocale(*translator)) {
        QApplication::installTranslator(translator.get());
    }

    timeval now{};
    gettimeofday(&now, nullptr);
    std::srand(static_cast<unsigned>(now.tv_usec / 1000));

    ProgramStartup::StoreMachineIdentifier();
    ProgramStartup::StoreComputerNameAndMusicFolder();
    AppUtils::ResolveMyMusicFolderSource();

    auto partsOwner = std::make_unique<ProgramMainWindowParts>(app.get());
    ProgramMainWindowParts* parts = partsOwner.get();
    auto window = std::make_unique<MainWindow>(app.get(), std::move(partsOwner));
    app->setActivationWindow(window.get());

    int exitCode = EXIT_SUCCESS;
    ProgramStartup::TeardownActions teardown;
    teardown.stopPeerThread = [] { return PeerInterface::instance()->finish(kPeerThreadStopMs); };
    teardown.stopSession = [parts] { return parts->stopSessionWithin(ProgramMainWindowParts::kSessionStopMs); };
    teardown.stopBackgroundWork = [] {
        TroubleshootingToolDlg::WaitForTools(kToolsStopMs);
        QuickFileCounterThread::StopBackgroundCounts();
    };
    teardown.destroyMainWindow = [&window] { window.reset(); };
    teardown.destroyStatusSingletons = [] { DestroyStatusSingletons(); };
    teardown.terminateXml = [xml] {
        if (xml) {
            xercesc::XMLPlatformUtils::Terminate();
        }
    };
    teardown.cleanupConfiguration = [] {
        // The log goes with the configuration; Qt's last messages go to standard error.
        qInstallMessageHandler(nullptr);
        PeerCleanup();
    };
    teardown.removeProxyResolver = [] {
        AppUtils::SetConnectivityTest(nullptr);
        ProxyResolver::Install(nullptr);
    };
    teardown.removeCrashHandler = [] {
        AppUtils::DisableCrashHandler();
        delete TheCrashHandlerHolder;
        TheCrashHandlerHolder = nullptr;
    };
    teardown.cleanupCurl = [] { curl_global_cleanup(); };
    teardown.destroyTranslator = [&translator] { translator.reset(); };
    teardown.destroyApplication = [&app] { app.reset(); };
    teardown.releaseSingleInstance = [&app] {
        if (app && app->peer() != nullptr) {
            app->peer()->release();
        }
    };
    teardown.endAtOnce = [&exitCode] {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    };
    // Without its display (the X server ended with the session, the compositor died) the platform
    // plugin ends the process at once: the core, its database and the held preferences end in order
    // before that.
    ProgramStartup::OnDisplayLost([&teardown, &exitCode] {
        exitCode = EXIT_FAILURE;
        PeerStopWaiting();
        ProgramStartup::RunDisplayLostTeardown(teardown);
    });

    ZYN_TRACE(TRACE_INFO, "Start-up complete; running the event loop");
    exitCode = QApplication::exec();
    ZYN_TRACE(TRACE_INFO, "Event loop ended with %d; shutting down", exitCode);
    ProgramStartup::OnDisplayLost(nullptr);
    ProgramStartup::RunTeardown(teardown);
    return exitCode;
}
