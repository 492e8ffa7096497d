#include "ui/troubleshooting/TroubleshootingTool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "config/SchemaEnumerations.h"
#include "library/importers/WmpImporter.h"
#include "platform/ProcessLister.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/status/FailureReportTableModel.h"
#include "ui/status/LibraryWriteStatus.h"

namespace {

constexpr int64_t kOneDay = 86400;
constexpr int64_t kOneYear = 31536000;
constexpr int64_t kTwoYears = 63072000;

QString Text(const ZynUtf8String& text) { return QString::fromUtf8(text.c_str(), text.length()); }
ZynUtf8String Utf8(const QString& text) { return ZynUtf8String(text.toStdString()); }

// The core's failure counts, one "label: N" a line, with N as the locale writes numbers
// ("Error uploading file: 1,234"): for the dialog; the report keeps the core's digits.
QString WithGroupedCounts(const QString& lines) {
    static const QRegularExpression count(QStringLiteral(": (\\d+)$"), QRegularExpression::MultilineOption);
    QString grouped;
    qsizetype from = 0;
    for (auto match = count.globalMatch(lines); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        bool ok = false;
        const qulonglong number = found.captured(1).toULongLong(&ok);
        grouped += lines.mid(from, found.capturedStart(1) - from);
        grouped += ok ? QLocale().toString(number) : found.captured(1);
        from = found.capturedEnd(1);
    }
    return grouped + lines.mid(from);
}

// One security product: the process names looked for, in order, and its texts.
struct SecurityProduct {
    std::vector<const char*> processNames;
    const char* warning;   // user text; %1 the help link (AVG: the application name)
    const char* detected;  // report; %1 the process lines
    const char* notFound;  // report; %1 the process lines
    bool warningNamesApplication;
};

const std::vector<SecurityProduct>& SecurityProducts() {
    static const std::vector<SecurityProduct> products = {
        {{"avp.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "Kaspersky Anti-Virus may be blocking the application. Please refer to <a href=\"%1\">this "
                           "page</a> for further instructions."),
         "Kaspersky avp.exe detected, %1",
         "Kaspersky not found, avp.exe not running, %1",
         false},
        {{"avgamsvr.exe", "avgcc.exe", "avgemc.exe", "avgfwsrv.exe", "avgrssvc.exe", "avgrsx.exe", "avgtray.exe",
          "avgupsvc.exe", "avgwdsvc.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "The AVG security application installed on your computer may be blocking us from "
                           "connecting. Please launch the main AVG application (often called the AVG Tray). Then "
                           "relaunch this application. You should see an AVG warning screen for %1, please click "
                           "Allow All."),
         "AVG detected, %1",
         "AVG not found, %1",
         true},
        {{"egui.exe", "nod32.exe", "nod32krn.exe", "nod32kui.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "ESET Anti-Virus may be blocking the application. Please refer to <a href=\"%1\">this "
                           "page</a> for further instructions."),
         "ESET detected, %1",
         "ESET not found, %1",
         false},
        {{"CCSVCHST.EXE"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "Norton may be blocking the application. Please refer to <a href=\"%1\">this page</a> for "
                           "further instructions."),
         "Norton detected, %1",
         "Norton not found, %1",
         false},
        {{"cfp.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "Comodo may be blocking the application. Please refer to <a href=\"%1\">this page</a> for "
                           "further instructions."),
         "Comodo detected, %1",
         "Comodo not found, %1",
         false},
        {{"pg2.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "Peer Guardian may be blocking the application. Please refer to <a href=\"%1\">this "
                           "page</a> for further instructions."),
         "Peer Guardian detected, %1",
         "Peer Guardian not found, %1",
         false},
        {{"ZoneAlarm.exe", "Zlclient.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "ZoneAlarm may be blocking the application. Please refer to <a href=\"%1\">this page</a> "
                           "for further instructions."),
         "ZoneAlarm detected, %1",
         "ZoneAlarm not found, %1",
         false},
        {{"FAMEH32.exe", "FCH32.exe",    "fsaua.exe", "FSAV32.exe",   "Fsaw.exe",     "Fsbwsys.exe", "fsdfwd.exe",
          "Fsdfwd.exe",  "Fsgk32st.exe", "FSGKHS",    "fsguidll.exe", "Fsguiexe.exe", "Fshttps.exe", "fsm32",
          "FSMA32.EXE",  "fsorsp.exe",   "FSQH.exe",  "FSRW.exe",     "Fssm32.exe",   "FSSW.exe",    "Fsus.exe"},
         QT_TRANSLATE_NOOP("TroubleshootingTool",
                           "F-Secure may be blocking the application.  Please refer to <a href=\"%1\">this page</a> "
                           "for further instructions."),
         "F-Secure detected, %1",
         "F-Secure not found, %1",
         false},
    };
    return products;
}

// The failure-report request as the one receiver (the core) gets it. The emitter has added a
// reference for that receiver; when the request reaches no receiver (none connected, or its loop
// refused or dropped the delivery), that reference is released here instead, so the record is
// never left behind.
class FailureReportEmission final : public EmissionBase {
public:
    explicit FailureReportEmission(StatusSignals::FailureReportParameters* report) : _report(report) {}
    ~FailureReportEmission() override {
        if (!_delivered.load()) {
            StatusSignals::FailureReportParameters::Release(_report);
        }
    }
    void Call(ConnectorBaseImpl& connector) const override {
        _delivered.store(true);
        static_cast<ConnectorBase1<StatusSignals::FailureReportParameters*>&>(connector).Call(_report);
    }

private:
    StatusSignals::FailureReportParameters* const _report;
    mutable std::atomic<bool> _delivered{false};
};

}  // namespace

TroubleshootingTool::TroubleshootingTool(PeerInterface* peer, Options options, QObject* parent)
    : QThread(parent),
      _peerInterface(peer),
      _options(std::move(options)),
      _applicationName(DisplayNames::ApplicationName()),
      _serviceName(DisplayNames::ServiceName()) {
    TRACE_ASSERT(_peerInterface != NULL);
    if (!_options.clock) {
        _options.clock = [](int64_t& now) {
            const int64_t ms = _Port_GetCurrentTimeMs();
            now = ms / 1000;
            return ms > 0;
        };
    }
    if (!_options.buildTime) {
        // Read here, on the GUI thread: the configuration caches it on first use.
        const int64_t build = TheConfig != nullptr ? TheConfig->GetBuildTime() : 0;
        _options.buildTime = [build] { return build; };
    }
    if (_options.processes == nullptr) {
        _options.processes = &ProcessLister::System();
    }
    if (!_options.connectivityTest) {
        _options.connectivityTest = [] { return AppUtils::IsConnectedToInternet(); };
    }
    if (!_options.playerLibraryReadable) {
        _options.playerLibraryReadable = [] {
            std::string version;
            return GetWmpVersion(version);
        };
    }
    if (!_options.createFailureReport) {
        _options.createFailureReport = [] { return StatusSignals::FailureReportParameters::Create(); };
    }
}

TroubleshootingTool::~TroubleshootingTool() {
    // Last resort: the dialog waits before it lets the tool go.
    if (isRunning()) {
        requestInterruption();
        wait();
    }
    for (const QPointer<QAbstractTableModel>& model : _models) {
        if (model != nullptr && model->parent() == nullptr) {
            delete model.data();
        }
    }
}

void TroubleshootingTool::run() {
    _source = TheConfig != nullptr ? TheConfig->GetMusicFilesSharing() : 0;
    using Check = void (TroubleshootingTool::*)();
    static constexpr Check kChecks[] = {
        &TroubleshootingTool::checkDate,
        &TroubleshootingTool::checkPlayerLibrary,
        &TroubleshootingTool::checkInternet,
        &TroubleshootingTool::checkCommunication,
        &TroubleshootingTool::checkAutomaticUpload,
        &TroubleshootingTool::checkSecuritySoftware,
        &TroubleshootingTool::checkFirstScan,
        &TroubleshootingTool::checkForUploadFailures,
        &TroubleshootingTool::checkUploadPause,
        &TroubleshootingTool::checkDownloadPause,
        &TroubleshootingTool::checkMissingFolders,
    };
    for (Check check : kChecks) {
        if (isInterruptionRequested()) {
            return;
        }
        (this->*check)();
    }
}

void TroubleshootingTool::emitEvent(TroubleshootingType type, const QString& userText, const QString& reportText) {
    emit createTroubleshootingEvent(type, userText, reportText);
}

// 1. The computer clock against the build time.
void TroubleshootingTool::checkDate() {
    const int64_t build = _options.buildTime();
    int64_t now = 0;
    const bool clockRead = _options.clock(now);
    const QString buildText = QString::number(build);
    const QString nowText = QString::number(now);
    if (build == 0 || !clockRead) {
        ZYN_TRACE(TRACE_ERROR, "MAJOR ERROR with either: build Time: %ld or current clock %ld",
                  static_cast<long>(build), static_cast<long>(now));
        //: Troubleshooting result when the clock or the build time cannot be read
        emitEvent(Failure, tr("Computer clock error. This can cause multiple problems and prevent a successful login."),
                  QStringLiteral("Build time: %1, current: %2 ").arg(buildText, nowText));
    } else if (now < build - kOneDay) {
        ZYN_TRACE(TRACE_ERROR, "Build Time: %ld > current clock %ld", static_cast<long>(build), static_cast<long>(now));
        //: Troubleshooting result when the computer clock is set before the program was built
        emitEvent(Failure,
                  tr("Your computer time is set in the past. This will cause multiple problems, and prevent successful "
                     "login."),
                  QStringLiteral("Computer clock (%2) set before build time (%1).").arg(buildText, nowText));
    } else if (now > build + kTwoYears) {
        ZYN_TRACE(TRACE_ERROR, "Build Time: %ld is more than 2 year old, according to current clock %ld",
                  static_cast<long>(build), static_cast<long>(now));
        //: Troubleshooting result when the clock is more than two years after the build
        emitEvent(
            Failure,
            tr("Your computer clock is either set incorrectly or you are using an outdated version. This can "
               "cause multiple problems, and prevent successful login."),
            QStringLiteral("Computer clock (%2) set more than 2 years after build time (%1)").arg(buildText, nowText));
    } else if (now > build + kOneYear) {
        ZYN_TRACE(TRACE_WARNING, "Build Time: %ld is between 1 and 2 years old according, to current clock %ld",
                  static_cast<long>(build), static_cast<long>(now));
        //: Troubleshooting result when the clock is one to two years after the build
        emitEvent(Warning,
                  tr("Double check your computer clock and make sure to use the latest version of the software."),
                  QStringLiteral("Computer clock (%2) is set between 1 and 2 year after build time (%1).")
                      .arg(buildText, nowText));
    } else {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(now);
        const QString time = QLocale().toString(local.time(), QLocale::LongFormat);
        const QString date = local.date().toString(Qt::ISODate);
        //: Troubleshooting result of a good clock; %1 is the local time, %2 the date (yyyy-MM-dd)
        emitEvent(Success, tr("Computer clock: %1 on %2").arg(time, date),
                  QStringLiteral("Computer clock: %1 on %2").arg(time, date));
    }
}

// 2. The media player's library, when it is the music source.
void TroubleshootingTool::checkPlayerLibrary() {
    if (_source != 3) {
        return;
    }
    if (_options.playerLibraryReadable()) {
        //: Troubleshooting result when the media player's library can be read
        emitEvent(Success, tr("Rhythmbox library can be read."), QStringLiteral("Rhythmbox library can be read."));
    } else {
        //: Troubleshooting result when the media player's library is missing or unreadable
        emitEvent(Failure, tr("Rhythmbox is either not found or is misconfigured."),
                  QStringLiteral("Rhythmbox is either not found or is misconfigured."));
    }
}

// 3. The internet, through the connectivity test (blocks this thread for the transfer).
void TroubleshootingTool::checkInternet() {
    const QString host =
        TheConfig != nullptr ? QUrl(Text(TheConfig->_configXml.ServerConfig.ConnectivityTestUrl)).host() : QString();
    if (_options.connectivityTest()) {
        //: Troubleshooting result when the connectivity test succeeded
        emitEvent(Success, tr("Your internet connection seems to be working properly."),
                  QStringLiteral("Can open a socket to ") + host);
    } else {
        //: Troubleshooting result when the connectivity test failed
        emitEvent(Failure,
                  tr("Your internet connection seems to be down or you are connected to a proxy. Please check your "
                     "internet connectivity."),
                  QStringLiteral("Can't open a socket to ") + host + QStringLiteral("!"));
    }
}

// 4. Whether requests to the service keep failing.
void TroubleshootingTool::checkCommunication() {
    if (TheConfig != nullptr && TheConfig->GetCommunicationProblems()) {
        //: Troubleshooting result when requests to the service keep failing; %1 is the service name
        emitEvent(Failure,
                  tr("There is a problem communicating with the %1 servers. If your internet connection is working, "
                     "the servers may be temporarily unavailable.")
                      .arg(_serviceName),
                  QStringLiteral("Communication problems found."));
    } else {
        //: Troubleshooting result when requests to the service work
        emitEvent(Success, tr("Communication with servers seems to be working properly."),
                  QStringLiteral("No communication problems."));
    }
}

// 5. Manual or automatic upload.
void TroubleshootingTool::checkAutomaticUpload() {
    if (TheConfig != nullptr && TheConfig->GetManualSync()) {
        //: Troubleshooting result when uploads run only on request
        emitEvent(Warning,
                  tr("New files are not uploaded automatically.  If you would like new files to be uploaded, press the "
                     "Upload Now button in Options."),
                  QStringLiteral("Manual uploads."));
    } else {
        //: Troubleshooting result when new files upload by themselves
        emitEvent(Success, tr("New files are uploaded automatically."), QStringLiteral("Automatic upload."));
    }
}

int TroubleshootingTool::CountRunningProcesses(ProcessLister& processes, const QString& name, QString& lines) {
    std::vector<std::string> names;
    const int error = processes.List(names);
    if (error != 0) {
        lines += QStringLiteral("\nProcess32First failed with error %1").arg(error);
        return -1;
    }
    int count = 0;
    for (const std::string& running : names) {
        if (QString::fromUtf8(running.data(), static_cast<qsizetype>(running.size()))
                .compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
        }
    }
    if (count == 0) {
        lines += QStringLiteral("\n%1 is not running").arg(name);
    } else if (count == 1) {
        lines += QStringLiteral("\n%1 is running").arg(name);
    } else {
        lines += QStringLiteral("\n%2 instances of %1 are running").arg(name).arg(count);
    }
    return count;
}

// 6 to 13. Security software that may block the connection, one check per product.
void TroubleshootingTool::checkSecuritySoftware() {
    const QString helpLink = AppUtils::GetSecuritySoftwareHelpUrl().toString(QUrl::FullyEncoded);
    for (const SecurityProduct& product : SecurityProducts()) {
        if (isInterruptionRequested()) {
            return;
        }
        QString lines;
        bool running = false;
        for (const char* processName : product.processNames) {
            if (CountRunningProcesses(*_options.processes, QString::fromLatin1(processName), lines) > 0) {
                running = true;
                break;
            }
        }
        if (running) {
            const QString warning =
                tr(product.warning).arg(product.warningNamesApplication ? _applicationName : helpLink);
            emitEvent(Warning, warning, QString::fromLatin1(product.detected).arg(lines));
        } else {
            emitEvent(Hidden, QString(), QString::fromLatin1(product.notFound).arg(lines));
        }
    }
}

// 14. The first scan, for every source that scans.
void TroubleshootingTool::checkFirstScan() {
    if (_source == 1) {
        return;
    }
    if (TheConfig != nullptr && TheConfig->GetFirstScanComplete()) {
        //: Troubleshooting result when the first scan of the music is complete
        emitEvent(Success, tr("File scan completed."), QStringLiteral("FileScan status: FirstScanComplete is true"));
    } else {
        //: Troubleshooting result while the first scan of the music runs
        emitEvent(Warning,
                  tr("File scan in progress. Please re-run the Troubleshooting tool later to obtain updated status."),
                  QStringLiteral("FileScan status: FirstScanComplete is false"));
    }
}

void TroubleshootingTool::SendFailureReportRequest(StatusSignals::FailureReportParameters* report) {
    TheStatusSignals.failureReportRequest.GetList()->emitSignal(*new FailureReportEmission(report));
}

// 15. Upload failures: the core fills the record and writes the report file.
void TroubleshootingTool::checkForUploadFailures() {
    StatusSignals::FailureReportParameters* report = _options.createFailureReport();
    if (report == nullptr) {
        ZYN_TRACE(TRACE_WARNING,
                  "TroubleshootingTool::checkForUploadFailures(): Failed to allocate memory. Will not check for upload "
                  "failures.");
        return;
    }
    if (TheConfig != nullptr) {
        report->reportPath = TheConfig->_traceFolder;
        report->reportPath.AppendPath(ZynFilePath(u"FailureReport.txt"));
    }
    const std::pair<int, const char*> statusLabels[] = {
        {XFILE_IDENTIFY_ERROR, QT_TR_NOOP("Error identifying file")},
        {XFILE_UPLOAD_ERROR, QT_TR_NOOP("Error uploading file")},
        {XFILE_LIMIT_EXCEEDED, QT_TR_NOOP("Too many files in account")},
        {XFILE_TRANSIENT_ERROR, QT_TR_NOOP("Temporary error")},
        {XFILE_NO_SERVERID, QT_TR_NOOP("Bad response from server")},
        {XFILE_TRANSCODE_ERROR, QT_TR_NOOP("Error converting to MP3")},
        {XFILE_TOO_LARGE, QT_TR_NOOP("File size exceeds server specified maximum")},
        {XFILE_PERMANENT_FAILURE, QT_TR_NOOP("File marked as permanent failure on server.")},
        {XFILE_OPTIMIZE_ERROR, QT_TR_NOOP("Error making a streamable version of an M4A file")},
        {XFILE_REJECT_STORE_TRACK, QT_TR_NOOP("Skipped")},
        {XFILE_REJECT_STORE_TRACK_BY_LABEL, QT_TR_NOOP("Skipped")},
    };
    for (const auto& [status, label] : statusLabels) {
        report->uploadStatusLabels[status] = Utf8(tr(label));
    }
    const std::pair<int, const char*> reasonLabels[] = {
        {XFILE_ERROR_DRM, QT_TR_NOOP("DRM in file")},
        {XFILE_ERROR_NO_MUSIC, QT_TR_NOOP("No music in file")},
        {XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE, QT_TR_NOOP("Unsupported format")},
        {XFILE_ERROR_TOO_LARGE, QT_TR_NOOP("File too large")},
        {XFILE_ERROR_INVALID_MP3, QT_TR_NOOP("Invalid MP3 formatted file")},
        {XFILE_ERROR_TEMPORARY_FILE, QT_TR_NOOP("Temporary file")},
        {XFILE_ERROR_UNSUPPORTED_FLAC_TYPE, QT_TR_NOOP("Only 16-bit and 24-bit stereo FLAC supported")},
        {XFILE_ERROR_UNSUPPORTED_ALAC_TYPE, QT_TR_NOOP("Only 16-bit Apple Lossless files supported")},
        {XFILE_ERROR_FOLDER_UNAVAILABLE, QT_TR_NOOP("Folder not available; its files are kept until it is back")},
        {XFILE_ERROR_NAME_NOT_UTF8, QT_TR_NOOP("File name is not valid UTF-8 text")},
        {XFILE_ERROR_FILE_UNREADABLE, QT_TR_NOOP("File cannot be opened (no permission, or a disk error)")},
    };
    for (const auto& [reason, label] : reasonLabels) {
        report->errorReasonLabels[reason] = Utf8(tr(label));
    }

    // The receiver's reference; it releases it once it has answered.
    StatusSignals::FailureReportParameters::AddReference(report);
    SendFailureReportRequest(report);

    bool answered = false;
    bool interrupted = false;
    const unsigned total = _options.failureReportTimeoutMs;
    const unsigned sliceLength = std::max(1u, _options.failureReportSliceMs);
    for (unsigned waited = 0;;) {
        const unsigned slice = std::min(sliceLength, total - waited);
        if (report->answered.timedDecrement(slice)) {
            answered = true;
            break;
        }
        waited += slice;
        if (waited >= total) {
            break;
        }
        if (isInterruptionRequested()) {
            interrupted = true;
            break;
        }
    }

    if (answered && TheConfig != nullptr && !TheConfig->GetLibraryOpenProblem().empty()) {
        // The library that holds the failures cannot be opened (said by its own check): nothing
        // is known of them, and no table is shown empty.
        emitEvent(Hidden, QString(), QStringLiteral("Upload failures unknown: the library cannot be opened"));
    } else if (answered) {
        if (report->lastErrors.isEmpty() && report->previousErrors.isEmpty()) {
            //: Troubleshooting result when no file failed to upload
            emitEvent(Success, tr("No upload failures found."), QStringLiteral("No upload failures found"));
        }
        if (!report->previousErrors.isEmpty()) {
            //: Heading of the failure counts of earlier uploads; the counts follow on the next lines
            emitTableEvent(tr("Some upload failures were found during previous uploads:"),
                           QStringLiteral("Errors during previous uploads: "), report->previousErrors, report, false);
        }
        if (!report->lastErrors.isEmpty()) {
            //: Heading of the failure counts of the last upload; the counts follow on the next lines
            emitTableEvent(tr("Some upload failures were found during last upload:"),
                           QStringLiteral("Errors during last upload: "), report->lastErrors, report, true);
        }
    } else if (!interrupted) {
        //: Troubleshooting result when the program's core did not answer in time
        emitEvent(Warning, tr("Timed out while looking for upload failures."),
                  QStringLiteral("Timed out while looking for upload failures."));
    }
    StatusSignals::FailureReportParameters::Release(report);
}

void TroubleshootingTool::emitTableEvent(const QString& userHeading, const QString& reportHeading,
                                         const ZynUtf8String& errors, StatusSignals::FailureReportParameters* report,
                                         bool last) {
    QString userText = userHeading + QStringLiteral("\n") + WithGroupedCounts(Text(errors)).toHtmlEscaped();
    userText.replace(QStringLiteral("\n"), QStringLiteral("<br/>"));
    auto* model = new FailureReportTableModel(report, last);
    // The dialog's view takes the model on the GUI thread.
    model->moveToThread(thread());
    _models.append(QPointer<QAbstractTableModel>(model));
    emit createTroubleshootingTableEvent(Failure, userText, reportHeading + Text(errors), model);
}

// 16. An upload pause ordered by the service.
void TroubleshootingTool::checkUploadPause() {
    if (TheConfig != nullptr && TheConfig->GetPauseUploadTimeout() > 0) {
        //: Troubleshooting result while the service pauses uploads
        emitEvent(Warning,
                  tr("The server has temporarily paused uploads.  Your music will automatically continue uploading "
                     "later."),
                  QStringLiteral("Server paused"));
    } else {
        emitEvent(Hidden, QString(), QStringLiteral("Server not paused"));
    }
}

// 17. A download pause ordered by the service.
void TroubleshootingTool::checkDownloadPause() {
    if (TheConfig != nullptr && TheConfig->GetPauseDownloadTimeout() > 0) {
        //: Troubleshooting result while the service pauses downloads
        emitEvent(Warning,
                  tr("The server has temporarily paused downloads.  Your music will automatically continue "
                     "downloading later."),
                  QStringLiteral("Server paused downloads"));
    } else {
        emitEvent(Hidden, QString(), QStringLiteral("Server not paused downloads"));
    }
}

// 18. Shared folders that are gone, for the folder sources; and, for every source, a library
// database that cannot be opened.
void TroubleshootingTool::checkMissingFolders() {
    if (TheConfig == nullptr) {
        return;
    }
    const std::string libraryProblem = TheConfig->GetLibraryOpenProblem();
    if (!libraryProblem.empty()) {
        // Said in plain words where there are some (the report keeps the system's); a read-only
        // file is named, as the person is to change it.
        const auto cause = static_cast<StatusSignals::ChoiceFailure>(TheConfig->GetLibraryOpenCause());
        const QString details = QString::fromStdString(libraryProblem).toHtmlEscaped();
        QString why = LibraryWriteStatus::CauseText(cause);
        if (cause == StatusSignals::CHOICE_LIBRARY_READ_ONLY) {
            //: Troubleshooting: why the music library cannot be opened, with the system's details
            why = tr("a file of your music library is read-only (%1)").arg(details);
        } else if (why.isEmpty()) {
            why = details;
        }
        //: Troubleshooting result; %1 says why the music library cannot be opened
        emitEvent(Failure,
                  tr("Your music library cannot be opened now: %1. Nothing is scanned or uploaded until it opens; "
                     "it is tried again by itself.")
                      .arg(why),
                  QStringLiteral("Library cannot be opened: ") + QString::fromStdString(libraryProblem));
    }
    if (_source != 0 && _source != 4) {
        return;
    }
    std::vector<ZynFilePath> folders;
    TheConfig->GetSharedMusicFolders(folders);
    QString missing;
    for (const ZynFilePath& folder : folders) {
        // A folder that exists but cannot be opened (its permissions changed) is unavailable too:
        // the scan keeps its files without reading it.
        const ZynNativePath name(folder);
        DIR* opened = name.ok() ? opendir(name.c_str()) : nullptr;
        if (opened != nullptr) {
            closedir(opened);
            continue;
        }
        // The text is rich text: a folder's name is shown as it is, never as markup.
        missing += QStringLiteral("<br/>") + QString::fromStdU16String(folder.str()).toHtmlEscaped();
    }
    if (!missing.isEmpty()) {
        //: Troubleshooting result; the missing folders follow, one a line
        emitEvent(Warning,
                  tr("The below shared folders are unavailable.  They may have been deleted, or are on a network or "
                     "removable drive and are not currently connected.") +
                      missing,
                  QStringLiteral("Missing roots"));
    } else {
        //: Troubleshooting result when every shared folder exists
        emitEvent(Success, tr("All shared folders available."), QStringLiteral("All roots found"));
    }
}
