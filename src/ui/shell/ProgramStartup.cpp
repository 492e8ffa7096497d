#include "ui/shell/ProgramStartup.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <curl/curlver.h>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/Prompts.h"
#include "ui/shell/SingleInstancePeer.h"

namespace ProgramStartup {

namespace {

// The options the program takes: those that end it before the user interface, those that set
// something with the value that follows them, and the start at log-in's own.
bool EndsAtOnce(std::string_view option) { return option == "-v" || option == "-h" || option == "-w"; }
bool TakesAValue(std::string_view option) {
    return option == "-f" || option == "-db" || option == "-a" || option == "-s" || option == "-m";
}

}  // namespace

bool EndsBeforeUserInterface(int argc, const char* const argv[]) {
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view option(argv[i]);
        if (EndsAtOnce(option)) {
            return true;
        }
        if (TakesAValue(option)) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                return true;  // the missing value ends it with the usage
            }
            ++i;
        }
    }
    return false;
}

CommandLineReading ReadCommandLine(int argc, const char* const argv[]) {
    CommandLineReading reading;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view option(argv[i]);
        if (TakesAValue(option) && i + 1 < argc && argv[i + 1] != nullptr) {
            reading.settings.push_back(std::string(option) + " " + argv[i + 1]);
            ++i;
        } else if (!EndsAtOnce(option) && !TakesAValue(option) && option != AppUtils::kLoginAutostartArgument) {
            reading.notOptions.emplace_back(option);
        }
    }
    return reading;
}

namespace {

std::mutex& DisplayLostMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& DisplayLostAction() {
    static std::function<void()> action;
    return action;
}

// Runs the action for a lost display once, and only on the GUI thread: the X11 plugin notices the
// broken connection there, where the windows and the teardown belong.
void RunDisplayLostAction() {
    static std::atomic<bool> ran{false};
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread() || ran.exchange(true)) {
        return;
    }
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(DisplayLostMutex());
        action = DisplayLostAction();
    }
    if (action) {
        action();
    }
}

void LogQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    int level = TRACE_ERROR;
    switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            level = TRACE_DEBUG;
            break;
        case QtWarningMsg:
            level = TRACE_WARNING;
            break;
        default:
            break;
    }
    ZYN_TRACE(level, "Qt: %s", message.toUtf8().constData());
    if (SaysDisplayIsLost(message)) {
        RunDisplayLostAction();
    }
}

}  // namespace

void RouteQtMessagesToLog() { qInstallMessageHandler(&LogQtMessage); }

bool SaysDisplayIsLost(const QString& message) {
    // The texts of the X11 and the Wayland plugins before they end the process.
    for (const char* start : {"The X11 connection broke", "The Wayland connection broke",
                              "The Wayland connection experienced a fatal error"}) {
        if (message.startsWith(QLatin1String(start))) {
            return true;
        }
    }
    return false;
}

void OnDisplayLost(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(DisplayLostMutex());
    DisplayLostAction() = std::move(action);
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

namespace {

constexpr long kMostWaitMs = 600000;

void MillisecondsFromEnvironment(const char* name, int& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 1 || parsed > kMostWaitMs) {
        std::fprintf(stderr, "Tunepost: %s=%s is not a number of milliseconds from 1 to %ld; it is ignored.\n", name,
                     text, kMostWaitMs);
        return;
    }
    value = static_cast<int>(parsed);
}

// To the terminal at once, and to the log once it exists (the lines are held until then). Logged
// as information: a copy that ends writes its held warnings and errors to standard error, and this
// line is there already.
void Say(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    ZYN_TRACE(TRACE_INFO, "%s", text.toUtf8().constData());
}

}  // namespace

void SayUnusedArguments(int argc, const char* const argv[], bool handedOver) {
    const CommandLineReading reading = ReadCommandLine(argc, argv);
    for (const std::string& argument : reading.notOptions) {
        Say(QStringLiteral("%1: \"%2\" is not an option of the program; it is ignored")
                .arg(DisplayNames::ApplicationName(), QString::fromUtf8(argument.c_str())));
    }
    if (handedOver && !reading.settings.empty()) {
        QStringList settings;
        for (const std::string& setting : reading.settings) {
            settings << QString::fromUtf8(setting.c_str());
        }
        Say(QStringLiteral("%1 is already running and goes on with its own settings: those of this start are not "
                           "used (%2)")
                .arg(DisplayNames::ApplicationName(), settings.join(QStringLiteral(", "))));
    }
}

RunningCopyTiming RunningCopyTimingFromEnvironment() {
    RunningCopyTiming timing;
    MillisecondsFromEnvironment("TUNEPOST_INSTANCE_PROBE_MS", timing.probeMs);
    MillisecondsFromEnvironment("TUNEPOST_INSTANCE_WAIT_MS", timing.waitMs);
    MillisecondsFromEnvironment("TUNEPOST_INSTANCE_RETRY_MS", timing.lockRetryMs);
    timing.waitMs = std::max(timing.waitMs, timing.probeMs);
    return timing;
}

QTimer* RetakeInstanceLock(SingleInstancePeer& peer, const RunningCopyTiming& timing) {
    if (!peer.mayTakeLockAgain()) {
        return nullptr;
    }
    auto* retry = new QTimer(&peer);
    QObject::connect(retry, &QTimer::timeout, &peer, [&peer, retry] {
        if (peer.takeLockAgain() || !peer.mayTakeLockAgain()) {
            retry->stop();
        }
    });
    retry->start(std::max(1, timing.lockRetryMs));
    return retry;
}

QString NoAnswerText(qint64 processId) {
    //: A second start found the program running but got no answer from it; %1 is the application
    //: name, %2 the running copy's process id
    return QCoreApplication::translate("ProgramStartup",
                                       "%1 is already running (process %2) but does not answer; try again in a moment.")
        .arg(DisplayNames::ApplicationName())
        .arg(processId);
}

RunningCopyOutcome CheckRunningCopy(SingleInstancePeer& peer, bool atLogin, const RunningCopyTiming& timing) {
    const QString message =
        QLatin1String(atLogin ? AppUtils::kLoginStartProbeMessage : AppUtils::kRunningProbeMessage);
    const SingleInstancePeer::Answer answer = peer.ask(message, timing.waitMs, timing.probeMs, [&peer, &timing] {
        Say(QStringLiteral("%1 is already running (process %2) but has not answered within %3 ms; "
                                          "waiting for it a little longer")
                               .arg(DisplayNames::ApplicationName())
                               .arg(peer.holderProcess())
                               .arg(timing.probeMs));
    });
    switch (answer) {
        case SingleInstancePeer::Answer::Acknowledged:
            Say(QStringLiteral("Other application is RUNNING"));
            return RunningCopyOutcome::Answered;
        case SingleInstancePeer::Answer::NoAnswer: {
            const QString text = NoAnswerText(peer.holderProcess());
            Say(text);
            if (!atLogin) {
                QMessageBox box(QMessageBox::Warning, DisplayNames::ApplicationName(), text, QMessageBox::Ok);
                Prompts::Current().execMessageBox(box);
            }
            return RunningCopyOutcome::NoAnswer;
        }
        case SingleInstancePeer::Answer::Unavailable:
            Say(QStringLiteral("%1 cannot check for another running copy (the lock %2 cannot be "
                                              "used); starting anyway")
                                   .arg(DisplayNames::ApplicationName(), peer.lockFilePath()));
            return RunningCopyOutcome::Run;
        case SingleInstancePeer::Answer::RunningCopy:
            break;
    }
    return RunningCopyOutcome::Run;
}

std::string ExpectedCurlPrefix() { return std::string("libcurl/") + LIBCURL_VERSION + " "; }

bool CheckCurlVersion(const char* versionText) {
    const std::string prefix = ExpectedCurlPrefix();
    if (versionText == nullptr || std::strncmp(versionText, prefix.c_str(), prefix.size()) != 0) {
        ZYN_TRACE(TRACE_ERROR, "cURL version is invalid");
        TRACE_ASSERT(false);
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "version %s\n", versionText);
    return true;
}

void StoreMachineIdentifier(const AppUtils::MachineIdentifierSources& sources) {
    // A usable adapter wins over -m; -m wins over the identifier derived from the machine id.
    QString identifier;
    if (AppUtils::GetAdapterMachineIdentifier(identifier, sources)) {
        TheConfig->_machineIdentifier = ZynUtf8String(identifier.toUtf8().constData());
        return;
    }
    if (!TheConfig->_machineIdentifier.isEmpty()) {
        ZYN_TRACE(TRACE_INFO, "No usable network adapter: the machine identifier given with -m stays in force");
        return;
    }
    if (AppUtils::GetSystemMachineIdentifier(identifier, sources)) {
        TheConfig->_machineIdentifier = ZynUtf8String(identifier.toUtf8().constData());
        return;
    }
    ZYN_TRACE(TRACE_ERROR, "Failed to get machine identifier, using old one");
}

void StoreComputerNameAndMusicFolder() {
    QString name;
    if (AppUtils::GetComputerPrettyName(name)) {
        TheConfig->SetComputerPrettyName(ZynUtf8String(name.toUtf8().constData()));
    } else {
        ZYN_TRACE(TRACE_ERROR, "Could not retrieve system pretty name");
    }
    QString music;
    if (AppUtils::GetMyMusicFolder(music)) {
        TheConfig->SetMyMusicFolder(ZynFilePath(ZynUtf8String(music.toUtf8().constData())));
    }
}

namespace {

// Stops the core with the peer thread and the sign-in session (each wait bounded); false, after an
// error line for each that did not end, when something still runs.
bool StopTheThreads(const TeardownActions& actions) {
    bool ended = true;
    if (!actions.stopPeerThread()) {
        ZYN_TRACE(TRACE_ERROR, "Shutdown: the peer thread did not end in time");
        ended = false;
    }
    if (!actions.stopSession()) {
        ZYN_TRACE(TRACE_ERROR, "Shutdown: the sign-in session did not end in time");
        ended = false;
    }
    return ended;
}

}  // namespace

void RunTeardown(const TeardownActions& actions) {
    if (!StopTheThreads(actions)) {
        // What still runs uses the configuration, the database and the process's globals: none of
        // them may go under it, neither here nor in the destructors that run at exit.
        ZYN_TRACE(TRACE_ERROR, "Shutdown: the program ends at once, without its teardown");
        actions.endAtOnce();
        return;
    }
    actions.stopBackgroundWork();
    actions.destroyMainWindow();
    actions.destroyStatusSingletons();
    actions.terminateXml();
    actions.cleanupConfiguration();
    actions.removeProxyResolver();
    actions.removeCrashHandler();
    actions.cleanupCurl();
    actions.destroyTranslator();
    actions.destroyApplication();
}

void RunDisplayLostTeardown(const TeardownActions& actions) {
    ZYN_TRACE(TRACE_WARNING, "The display went away: the program ends");
    if (StopTheThreads(actions)) {
        actions.stopBackgroundWork();
        actions.cleanupConfiguration();
    }
    // The application is not destroyed here, and its end is what removes them otherwise: a later
    // start would find this copy's lock and socket files left behind.
    actions.releaseSingleInstance();
    actions.endAtOnce();
}

}  // namespace ProgramStartup
