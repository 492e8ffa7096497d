/*
 * Turns three termination signals into a Qt signal through a self-pipe. start() makes a
 * non-blocking, close-on-exec pipe, publishes its write end in a process-wide atomic for the
 * handler, then installs the handler while saving the earlier actions. readPipe() drains the read
 * end whenever the notifier fires. stop() puts the saved actions back before closing both ends.
 */
#include "ui/shell/TerminationSignalWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The pipe's write end, for the handler; -1 while no watch is installed.
std::atomic<int> s_writeFd{-1};

// Makes only an atomic load and write(2), which may be called from a handler; errno is restored so
// the interrupted code sees its own value.
extern "C" void WriteSignalNumber(int signalNumber) {
    const int savedErrno = errno;
    const int fd = s_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // One byte per signal: the three numbers all fit below 256.
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: with the pipe full the signal is dropped, and the ones queued already end the program.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignalWatch::TerminationSignalWatch(QObject* parent) : QObject(parent) {}

TerminationSignalWatch::~TerminationSignalWatch() { stop(); }

bool TerminationSignalWatch::start(std::string& error) {
    if (_installed) {
        return true;
    }
    // The write end is shared by every instance, so a second watch is refused while one holds it.
    if (s_writeFd.load() >= 0) {
        error = "another watch is installed";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    _readFd = fds[0];
    // Published before any handler is installed, so the first signal already finds the pipe.
    s_writeFd.store(fds[1]);
    _installed = true;

    struct sigaction action = {};
    action.sa_handler = &WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &_previous[i]) != 0) {
            error = std::string("sigaction: ") + strerror(errno);
            for (int j = 0; j < i; ++j) {
                sigaction(kSignals[j], &_previous[j], nullptr);
            }
            _installed = false;
            // Exchanged to -1 before closing, so a handler never writes to a closed or reused
            // descriptor.
            close(s_writeFd.exchange(-1));
            close(_readFd);
            _readFd = -1;
            return false;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kSignals) {
        sigaddset(&set, signalNumber);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    _notifier = new QSocketNotifier(_readFd, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatch::readPipe);
    return true;
}

void TerminationSignalWatch::readPipe() {
    unsigned char bytes[64];
    for (;;) {
        // The non-blocking read ends the loop with -1 (EAGAIN) once the pipe is empty; each byte
        // read gives one emitted signal.
        const ssize_t got = read(_readFd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            emit terminationRequested(bytes[i]);
        }
    }
}

void TerminationSignalWatch::stop() {
    if (!_installed) {
        return;
    }
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &_previous[i], nullptr);
    }
    delete _notifier;
    _notifier = nullptr;
    close(s_writeFd.exchange(-1));
    close(_readFd);
    _readFd = -1;
    _installed = false;
}
