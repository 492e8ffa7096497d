// Pieces of the program's start-up and teardown that main strings together: the command-line
// options that end the program before the user interface exists, the display check, the libcurl
// version check, the start-up's stored values (machine identifier, computer name, music folder)
// and the fixed order of the teardown.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "ui/common/AppUtils.h"

class QTimer;
class SingleInstancePeer;

namespace ProgramStartup {

// Whether the command line ends the program in the configuration's start-up (-v, -h, -w, or an
// option without its value), so that it runs before any window system or running copy is needed.
bool EndsBeforeUserInterface(int argc, const char* const argv[]);

// The command line as a start reads it: the arguments that are no option of the program (neither an
// option of the configuration, with its value, nor --autostart), and the options that set
// something (-f, -db, -a, -s, -m, each with its value), as typed.
struct CommandLineReading {
    std::vector<std::string> notOptions;
    std::vector<std::string> settings;
};
CommandLineReading ReadCommandLine(int argc, const char* const argv[]);

// Says on standard error, where the person who typed the command reads it, and in the log (held
// until it exists) what of the command line is not used: each argument that is no option, and, for
// a start that handed its start to the running copy, the settings it gave, which that copy does
// not take.
void SayUnusedArguments(int argc, const char* const argv[], bool handedOver);

// Sends Qt's own messages (warnings of the platform plugin and the like) to the program's log
// instead of standard error: debug and info at DEBUG, warnings at WARNING, the rest at ERROR.
void RouteQtMessagesToLog();

// Whether a message of Qt's platform plugin says that the connection to the display is gone (the X
// server ended, the Wayland compositor died). The plugin ends the process with exit(1) right after
// such a message, without ending the event loop: nothing after exec() runs.
bool SaysDisplayIsLost(const QString& message);

// The action the program takes when its display goes away: it runs once, on the GUI thread, from
// the routed message handler, before the plugin ends the process. None by default; nullptr removes
// it.
void OnDisplayLost(std::function<void()> action);

// Whether a window system can be reached: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.
bool HasDisplay();

// How long a start waits for the running copy: it says so once the probe time has passed without an
// answer and gives up at the end of the whole wait. TUNEPOST_INSTANCE_PROBE_MS and
// TUNEPOST_INSTANCE_WAIT_MS (whole milliseconds, 1 to 600000) change them, for slow machines and the
// program's tests.
struct RunningCopyTiming {
    int probeMs = 5000;
    int waitMs = 20000;
    int lockRetryMs = 30000;  // a copy running without the single-instance lock tries again so often
};
RunningCopyTiming RunningCopyTimingFromEnvironment();

// What the start does about another running copy.
enum class RunningCopyOutcome {
    Run,       // this copy is the running one (or the check is not available): go on
    Answered,  // the running copy answered and shows itself: end with 0
    NoAnswer,  // a living copy holds the instance but does not answer: end with 1
};

// Asks the running copy (the probe message of a person's start, or of the start at log-in) and
// reports what matters on standard error and in the log (held until the log exists): the answer,
// the wait past the probe time, the end without an answer ("Tunepost is already running (process N)
// but does not answer; try again in a moment", in a message box too for a person's start) and a
// check that is not available.
RunningCopyOutcome CheckRunningCopy(SingleInstancePeer& peer, bool atLogin, const RunningCopyTiming& timing);

// A copy that runs without the single-instance lock (its folder could not be made or written, as
// on a full disk) takes it as soon as it can, so that a later start finds this copy rather than
// running beside it: the peer tries again every timing.lockRetryMs until it holds the lock (or
// another copy took it). The timer, a child of the peer, stops itself then; null when the peer
// holds the lock already.
QTimer* RetakeInstanceLock(SingleInstancePeer& peer, const RunningCopyTiming& timing);

// The text of the end without an answer.
QString NoAnswerText(qint64 processId);

// The version text that the program expects: "libcurl/" and the version it was built against,
// followed by a blank.
std::string ExpectedCurlPrefix();
// Checks libcurl's version text against it: logs "version %s\n" at debug level and answers true,
// or logs "cURL version is invalid" and an assertion failure and answers false (the program goes
// on either way).
bool CheckCurlVersion(const char* versionText);

// The machine identifier of a usable adapter replaces the configuration's (the -m value). Without
// such an adapter the -m value stays; without that too, the identifier derived from the system's
// machine id is stored. When all three fail, an error line, and sign-in reports the missing
// identifier.
void StoreMachineIdentifier(const AppUtils::MachineIdentifierSources& sources = AppUtils::MachineIdentifierSources());
// The computer's name and the music folder, when they are found.
void StoreComputerNameAndMusicFolder();

// What the teardown does; the waits answer whether what they waited for ended in time.
struct TeardownActions {
    std::function<bool()> stopPeerThread;      // the core stopped and the peer thread ended
    std::function<bool()> stopSession;         // the sign-in session's thread ended
    std::function<void()> stopBackgroundWork;  // troubleshooting tools and file counts ended
    std::function<void()> destroyMainWindow;   // with its dialogs
    std::function<void()> destroyStatusSingletons;
    std::function<void()> terminateXml;
    std::function<void()> cleanupConfiguration;  // PeerCleanup: TheConfig goes
    std::function<void()> removeProxyResolver;
    std::function<void()> removeCrashHandler;
    std::function<void()> cleanupCurl;
    std::function<void()> destroyTranslator;
    std::function<void()> destroyApplication;
    // The single-instance lock and socket of this copy are given up (their files removed; those of
    // another copy are never touched). The application's end does it in the orderly teardown.
    std::function<void()> releaseSingleInstance;
    // Ends the process without the rest of the teardown and without the destructors of globals.
    std::function<void()> endAtOnce;
};

// Runs the teardown in the order of the fields above: everything that may still read the
// configuration ends (each wait bounded, an error line naming what did not end) before the XML
// parser and the configuration go; libcurl's global state goes once no request can run. When the
// peer thread or the session's thread has not ended in time, nothing that they may still use goes:
// after the error lines the teardown ends the process at once (endAtOnce).
void RunTeardown(const TeardownActions& actions);

// The end after the display went away: the core, the session's thread and the background work
// stop as in RunTeardown (each wait bounded) and the configuration goes (the held preferences and
// the log are written), the single-instance lock and socket of this copy go (also when a thread did
// not end: the process ends right after), then the process ends at once (endAtOnce). The windows,
// the translator and the application are left: without a display they cannot be torn down.
void RunDisplayLostTeardown(const TeardownActions& actions);

}  // namespace ProgramStartup
