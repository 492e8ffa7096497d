// SIGTERM, SIGHUP and SIGINT as a Qt signal on the GUI thread: the handler only writes the signal's
// number into a pipe, whose read end a QSocketNotifier watches. One watch at a time in the process;
// the handlers that were in place before come back when it goes.
#pragma once

#include <QObject>

#include <signal.h>

#include <string>

class QSocketNotifier;

class TerminationSignalWatch : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignalWatch(QObject* parent = nullptr);
    ~TerminationSignalWatch() override;

    // Installs the handlers and unblocks the three signals on the calling thread. False with the
    // reason in error when the pipe or a handler cannot be set up (nothing stays installed then).
    bool start(std::string& error);

signals:
    // Once per signal received.
    void terminationRequested(int signalNumber);

private:
    void readPipe();
    void stop();

    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    static constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

    int _readFd = -1;
    bool _installed = false;
    struct sigaction _previous[kSignalCount] = {};
    QSocketNotifier* _notifier = nullptr;
};
