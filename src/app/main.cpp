// The tunepost program. Until the user interface takes over the start-up, main sets up the process,
// starts the configuration from the command line and then waits for SIGINT or SIGTERM.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <google/protobuf/stubs/common.h>
#include <log4cxx/helpers/loglog.h>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "base/Trace.h"
#include "engine/Peer.h"

namespace {

// Blocks the stop signals in this thread, and so in every thread started later; they stay blocked
// and are read from a signal descriptor once start-up has finished.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits for one of the (blocked) stop signals and returns its number.
int WaitForStopSignal(const sigset_t& signals) {
    const int descriptor = signalfd(-1, &signals, SFD_CLOEXEC);
    if (descriptor >= 0) {
        signalfd_siginfo info;
        for (;;) {
            const ssize_t count = read(descriptor, &info, sizeof(info));
            if (count == static_cast<ssize_t>(sizeof(info))) {
                close(descriptor);
                return static_cast<int>(info.ssi_signo);
            }
            if (count < 0 && errno != EINTR) {
                break;
            }
        }
        close(descriptor);
    }
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    return received;
}

}  // namespace

int main(int argc, char* argv[]) {
    const sigset_t stopSignals = BlockStopSignals();

    // The protocol message classes must run on the protobuf runtime they were generated for.
    GOOGLE_PROTOBUF_VERIFY_VERSION;

    std::ios::sync_with_stdio(false);
    // Text inside the program is UTF-8, and so is the system code page.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "");
    }
    log4cxx::helpers::LogLog::setQuietMode(true);

    bool xercesReady = false;
    try {
        xercesc::XMLPlatformUtils::Initialize();
        xercesReady = true;
    } catch (const xercesc::XMLException&) {
        std::fprintf(stderr, "Tunepost: the XML parser could not be initialised\n");
    }

    // Creates TheConfig; the command line may end the process here (-v, -h, -w, a missing value).
    const bool started = PeerInit(argc, const_cast<const char**>(argv));
    int exitCode = EXIT_SUCCESS;
    if (!started) {
        // Without the program's folder there is no preference store to go on with.
        std::fprintf(stderr, "Tunepost: the program's own folder cannot be determined; stopping.\n");
        exitCode = EXIT_FAILURE;
    } else {
        ZYN_TRACE(TRACE_INFO, "Start-up complete; running until SIGINT or SIGTERM");
        const int received = WaitForStopSignal(stopSignals);
        ZYN_TRACE(TRACE_INFO, "Signal %d (%s) received; shutting down", received, strsignal(received));
    }

    if (xercesReady) {
        xercesc::XMLPlatformUtils::Terminate();
    }
    PeerCleanup();
    return exitCode;
}
