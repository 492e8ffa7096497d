// The troubleshooting tool: a thread that runs a fixed list of checks once, in order (clock,
// media player library, internet, service communication, automatic upload, security software,
// first scan, upload failures, server pauses, missing folders) and reports each outcome as an
// event to the troubleshooting dialog. The thread ends after the last check, which tells the
// dialog that every event has arrived. The checks only read preferences, run-time values, the
// process list and the file system; the upload-failure check asks the core for the failure report
// through StatusSignals::failureReportRequest and waits for it at most 15 seconds.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>

#include "base/StatusSignals.h"

class PeerInterface;
class ProcessLister;
class QWidget;

// What the checks read from outside, replaceable by tests. Empty members take the program's own.
struct TroubleshootingToolOptions {
    // Now, in seconds since 1970; false when the clock cannot be read.
    std::function<bool(int64_t& now)> clock;
    // The program's build time in seconds since 1970 (0 when unknown).
    std::function<int64_t()> buildTime;
    // The running processes (the system's /proc when null; not owned).
    ProcessLister* processes = nullptr;
    // The connectivity test; it blocks, and runs on the tool's thread.
    std::function<bool()> connectivityTest;
    // Whether the media player's library exists and can be read.
    std::function<bool()> playerLibraryReadable;
    // Makes the failure-report record (null when memory runs out).
    std::function<StatusSignals::FailureReportParameters*()> createFailureReport;
    // How long the upload-failure check waits for the core in all, and in one slice between
    // two looks at an interruption request.
    unsigned failureReportTimeoutMs = 15000;
    unsigned failureReportSliceMs = 100;
};

class TroubleshootingTool : public QThread {
    Q_OBJECT

public:
    // The event's kind, passed as int in the signals.
    enum TroubleshootingType {
        Success = 0,  // green, counted as successful
        Warning = 1,  // yellow, counted as warning
        Failure = 2,  // red, counted as failure
        Info = 3,     // no colour, not counted
        Hidden = 4,   // not shown, not counted
    };

    using Options = TroubleshootingToolOptions;

    // GUI thread. The peer bridge must not be null (logged otherwise).
    explicit TroubleshootingTool(PeerInterface* peer, Options options = Options(), QObject* parent = nullptr);
    // GUI thread, after the thread has ended: deletes the table models whose events no dialog took.
    ~TroubleshootingTool() override;

    // The checks, on the tool's thread. Each looks for an interruption request before it starts.
    void checkDate();
    void checkForUploadFailures();

    // Counts the running processes named `name` (ignoring case) and appends "\n<name> is not
    // running", "\n<name> is running" or "\n<count> instances of <name> are running" to `lines`.
    // When the process list cannot be read, appends "\nProcess32First failed with error <errno>"
    // and answers -1.
    static int CountRunningProcesses(ProcessLister& processes, const QString& name, QString& lines);

signals:
    void createTroubleshootingEvent(int type, QString userText, QString reportText, QWidget* widget = nullptr);
    void createTroubleshootingTableEvent(int type, QString userText, QString reportText, QAbstractTableModel* model);

protected:
    void run() override;

private:
    void checkPlayerLibrary();
    void checkInternet();
    void checkCommunication();
    void checkAutomaticUpload();
    void checkSecuritySoftware();
    void checkFirstScan();
    void checkUploadPause();
    void checkDownloadPause();
    void checkMissingFolders();

    void emitEvent(TroubleshootingType type, const QString& userText, const QString& reportText);
    void emitTableEvent(const QString& userHeading, const QString& reportHeading, const ZynUtf8String& errors,
                        StatusSignals::FailureReportParameters* report, bool last);
    // Sends the request; the receiver's reference is released here when no receiver gets it.
    static void SendFailureReportRequest(StatusSignals::FailureReportParameters* report);

    PeerInterface* _peerInterface;
    Options _options;
    // Texts of the GUI thread's display names, taken at construction.
    QString _applicationName;
    QString _serviceName;
    int _source = 0;  // MusicFilesSharing, read when the run starts
    // The table models handed to the dialog (made on this thread, moved to the GUI thread).
    QList<QPointer<QAbstractTableModel>> _models;
};
