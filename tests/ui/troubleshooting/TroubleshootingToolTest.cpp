/*
 * Tests the troubleshooting tool's checks without its dialog. Each test sets the fixture's fake
 * clock, configuration, process list, connection and core, then runs the tool with RunTool or
 * calls one check on this thread. It reads the events the collector caught, in emission order.
 * Each event carries a type, the user text shown on screen, the report text kept for the written
 * report and, for failure lists, a table model. The failure-report tests also follow the reference
 * count on the record the tool and the core share: Create gives one reference, each holder adds
 * its own, and the last Release frees it.
 */
#include <QRegularExpression>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <sqlite3.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TroubleshootingTestSupport.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "config/SchemaEnumerations.h"
#include "library/database/FileDatabase.h"
#include "library/database/SqliteUtils.h"
#include "ui/common/AppUtils.h"
#include "ui/status/FailureReportTableModel.h"

namespace uitest {
namespace {

using Report = StatusSignals::FailureReportParameters;
// Seconds in a day; the clock cases shift the fake time by multiples of it.
constexpr int64_t kDay = 86400;

class TroubleshootingToolTest : public TroubleshootingTest {
protected:
    // The clock check alone, run on this thread.
    ToolEvent CheckDate() {
        // Only the clock check runs, on a separate tool built with the fixture's peer and options,
        // so exactly one event is expected.
        collector.events.clear();
        TroubleshootingTool direct(&peer, Options());
        collector.Attach(direct);
        direct.checkDate();
        EXPECT_EQ(1u, collector.events.size());
        // A type -1 placeholder when nothing came, so callers fail on comparison instead of
        // calling front() on an empty vector.
        return collector.events.empty() ? ToolEvent{-1, {}, {}, nullptr} : collector.events.front();
    }
    // Number of collected events whose report text starts with the prefix.
    int CountOfReport(const QString& prefix) { return static_cast<int>(collector.WithReport(prefix).size()); }
};

TEST_F(TroubleshootingToolTest, ClockAgainstTheBuildTime) {
    struct Case {
        int64_t offset;
        int type;
        const char* report;
    };
    // With the build time 1700000000 the reports show: exactly 365 days later still passes; one
    // second more, 1700000000 + 31536000 + 1 = 1731536001, warns; 730 days still warns; 730 days
    // plus a second fails. Before the build, up to one day earlier passes and one second more
    // fails.
    const Case cases[] = {
        {365 * kDay, TroubleshootingTool::Success, "Computer clock: "},
        {365 * kDay + 1, TroubleshootingTool::Warning, "Computer clock (1731536001) is set between 1 and 2 year"},
        {730 * kDay, TroubleshootingTool::Warning, "Computer clock (1763072000) is set between"},
        {730 * kDay + 1, TroubleshootingTool::Failure,
         "Computer clock (1763072001) set more than 2 years after build time (1700000000)"},
        {-kDay / 2, TroubleshootingTool::Success, "Computer clock: "},
        {-kDay, TroubleshootingTool::Success, "Computer clock: "},
        {-kDay - 1, TroubleshootingTool::Failure, "Computer clock (1699913599) set before build time (1700000000)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // The fake clock for this case, relative to the build time.
        now = kBuild + c.offset;
        const ToolEvent event = CheckDate();
        EXPECT_EQ(c.type, event.type);
        EXPECT_TRUE(event.reportText.startsWith(c.report)) << event.reportText.toStdString();
    }
    // The log lines name the exact clock value of the case that wrote them.
    EXPECT_EQ(1u, log.Count(TRACE_WARNING,
                            "Build Time: 1700000000 is between 1 and 2 years old according, to current "
                            "clock 1731536001"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Build Time: 1700000000 > current clock 1699913599"));

    // A good clock names the local time and the date.
    now = kBuild;
    // A good clock gives one text for the user and the report, ending with the date as YYYY-MM-DD.
    const ToolEvent good = CheckDate();
    EXPECT_EQ(good.userText, good.reportText);
    EXPECT_TRUE(good.userText.contains(QRegularExpression(" on \\d{4}-\\d\\d-\\d\\d$"))) << good.userText.toStdString();

    // An unknown build time or an unreadable clock.
    build = 0;
    ToolEvent broken = CheckDate();
    EXPECT_EQ(TroubleshootingTool::Failure, broken.type);
    EXPECT_EQ(QString("Build time: 0, current: 1700000000 "), broken.reportText);
    EXPECT_EQ(QString("Computer clock error. This can cause multiple problems and prevent a successful login."),
              broken.userText);
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "MAJOR ERROR with either: build Time: 0 or current clock 1700000000"));
    build = kBuild;
    // A clock that cannot be read fails too.
    clockReadable = false;
    EXPECT_EQ(TroubleshootingTool::Failure, CheckDate().type);
}

TEST_F(TroubleshootingToolTest, MissingPeerIsLoggedAndTheChecksStillRun) {
    // A tool without a peer logs a failed assertion, but its check still emits its one event.
    TroubleshootingTool orphan(nullptr, Options());
    collector.Attach(orphan);
    orphan.checkDate();
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Assertion failure <_peerInterface != NULL>"));
    EXPECT_EQ(1u, collector.events.size());
}

TEST_F(TroubleshootingToolTest, ChecksRunByMusicSource) {
    // Source 1 uploads nothing: no scan and no folder check; only source 3 reads the player's library.
    struct Case {
        int source;
        bool playerReadable;
        int playerChecks;
        int scanChecks;
        int folderChecks;
    };
    // Sources 0 and 4 run the scan and folder checks, 2 only the scan, 3 the scan and the player
    // library check, and 1 none of them. Source 3 runs the library check whether the library reads
    // or not.
    const Case cases[] = {
        {0, true, 0, 1, 1}, {1, true, 0, 0, 0},  {2, true, 0, 1, 0},
        {3, true, 1, 1, 0}, {3, false, 1, 1, 0}, {4, true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        config.SetMusicFilesSharing(c.source);
        playerReadable = c.playerReadable;
        collector.events.clear();
        ASSERT_TRUE(RunTool());
        // Each check is counted by its report prefix; the folder check yields one of two reports.
        EXPECT_EQ(c.playerChecks, CountOfReport("Rhythmbox"));
        EXPECT_EQ(c.scanChecks, CountOfReport("FileScan status: "));
        EXPECT_EQ(c.folderChecks, CountOfReport("All roots found") + CountOfReport("Missing roots"));
        if (c.playerChecks == 1) {
            const ToolEvent player = collector.WithReport("Rhythmbox").front();
            // The player check succeeds or fails on whether the library can be read; user and
            // report text are the same.
            EXPECT_EQ(c.playerReadable ? TroubleshootingTool::Success : TroubleshootingTool::Failure, player.type);
            EXPECT_EQ(player.userText, player.reportText);
            EXPECT_EQ(QString(c.playerReadable ? "Rhythmbox library can be read."
                                               : "Rhythmbox is either not found or is misconfigured."),
                      player.reportText);
        }
    }
}

TEST_F(TroubleshootingToolTest, SettingsAndServiceState) {
    // The report names the probe's host without scheme, port or path.
    config._configXml.ServerConfig.ConnectivityTestUrl = ZynUtf8String("http://probe.example.invalid:8080/x");
    config.SetMusicFilesSharing(0);
    connected = true;
    config.SetCommunicationProblems(true);
    config.SetManualSync(true);
    config.SetFirstScanComplete(true);
    // A nonzero upload pause is a warning; a zero download pause is a hidden event.
    config.SetPauseUploadTimeout(30);
    config.SetPauseDownloadTimeout(0);
    ASSERT_TRUE(RunTool());
    struct Expected {
        const char* report;
        int type;
    };
    const Expected first[] = {
        {"Can open a socket to probe.example.invalid", TroubleshootingTool::Success},
        {"Communication problems found.", TroubleshootingTool::Failure},
        {"Manual uploads.", TroubleshootingTool::Warning},
        {"FileScan status: FirstScanComplete is true", TroubleshootingTool::Success},
        {"Server paused", TroubleshootingTool::Warning},
        {"Server not paused downloads", TroubleshootingTool::Hidden},
    };
    // In the first run each report appears exactly once with its type and full text.
    for (const Expected& e : first) {
        const std::vector<ToolEvent> found = collector.WithReport(e.report);
        ASSERT_EQ(1u, found.size()) << e.report;
        EXPECT_EQ(e.type, found.front().type) << e.report;
        EXPECT_EQ(QString(e.report), found.front().reportText);
    }
    EXPECT_TRUE(collector.WithReport("Communication problems found.").front().userText.contains("Orvella servers"));

    // Every setting is flipped, so each check should give its opposite result.
    connected = false;
    config.SetCommunicationProblems(false);
    config.SetManualSync(false);
    config.SetFirstScanComplete(false);
    config.SetPauseUploadTimeout(0);
    config.SetPauseDownloadTimeout(10);
    collector.events.clear();
    ASSERT_TRUE(RunTool());
    const Expected second[] = {
        {"Can't open a socket to probe.example.invalid!", TroubleshootingTool::Failure},
        {"No communication problems.", TroubleshootingTool::Success},
        {"Automatic upload.", TroubleshootingTool::Success},
        {"FileScan status: FirstScanComplete is false", TroubleshootingTool::Warning},
        {"Server not paused", TroubleshootingTool::Hidden},
        {"Server paused downloads", TroubleshootingTool::Warning},
    };
    // The second run checks only that each prefix is found and the type of its first match.
    for (const Expected& e : second) {
        const std::vector<ToolEvent> found = collector.WithReport(e.report);
        ASSERT_FALSE(found.empty()) << e.report;
        EXPECT_EQ(e.type, found.front().type) << e.report;
    }
    // Every event is in the order of the checks: clock first, the folders last.
    EXPECT_TRUE(collector.events.front().reportText.startsWith("Computer clock"));
    EXPECT_TRUE(collector.events.back().reportText.startsWith("All roots found"));
}

TEST_F(TroubleshootingToolTest, MissingFoldersAreListedAsTextNotMarkup) {
    const std::string present = folder / "present";
    // A real folder that must not be listed as missing.
    ASSERT_EQ(0, mkdir(present.c_str(), 0700));
    const std::string planted = folder / "<a href=\"x\">m</a>";
    const std::string aFile = folder / "a-file";
    // A regular file, not a folder; it is expected among the missing ones.
    ASSERT_TRUE(std::ofstream(aFile).good());
    config.SetMusicFilesSharing(0);
    config.SetSharedMusicFolders(
        {ZynFilePath(ZynUtf8String(present)), ZynFilePath(ZynUtf8String(planted)), ZynFilePath(ZynUtf8String(aFile))});
    ASSERT_TRUE(RunTool());
    const std::vector<ToolEvent> missing = collector.WithReport("Missing roots");
    ASSERT_EQ(1u, missing.size());
    EXPECT_EQ(TroubleshootingTool::Warning, missing.front().type);
    // The planted name must appear HTML-escaped in the user text.
    const QString escaped = QString::fromStdString(planted).toHtmlEscaped();
    // Missing entries follow the configured order, skip the present folder and are joined by line
    // breaks.
    EXPECT_EQ(QString("The below shared folders are unavailable.  They may have been deleted, or are on a network or "
                      "removable drive and are not currently connected.<br/>") +
                  escaped + "<br/>" + QString::fromStdString(aFile),
              missing.front().userText);
    EXPECT_FALSE(missing.front().userText.contains("<a href"));

    // With only the present folder left, the check reports all folders found.
    config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(present))});
    collector.events.clear();
    ASSERT_TRUE(RunTool());
    ASSERT_EQ(1u, collector.WithReport("All roots found").size());
    EXPECT_EQ(QString("All shared folders available."), collector.WithReport("All roots found").front().userText);
}

// The cause in plain words where there are some (the report keeps the system's), that it goes on by
// itself, and no second entry of upload failures that cannot be known meanwhile.
TEST_F(TroubleshootingToolTest, ALibraryThatCannotBeOpenedIsAFailureForEverySource) {
    // Each cause gives its own plain wording. The read-only case quotes the problem with its angle
    // brackets escaped; any other failure uses the problem text as it stands.
    const struct Case {
        StatusSignals::ChoiceFailure cause;
        const char* problem;
        const char* why;
    } cases[] = {
        {StatusSignals::CHOICE_LIBRARY_BUSY, "its version cannot be read: database is locked (SQLITE_BUSY, 5)",
         "another program is using your music library"},
        {StatusSignals::CHOICE_DISK_FULL,
         "its version cannot be read: the disk is full (the folder </d> has no room left; disk I/O error "
         "(SQLITE_IOERR_SHMSIZE, 4874))",
         "the disk of your music library is full"},
        {StatusSignals::CHOICE_LIBRARY_READ_ONLY,
         "its version cannot be read: attempt to write a readonly database (SQLITE_READONLY, 8); the file </d/x> "
         "cannot be written",
         "a file of your music library is read-only (its version cannot be read: attempt to write a readonly "
         "database (SQLITE_READONLY, 8); the file &lt;/d/x&gt; cannot be written)"},
        {StatusSignals::CHOICE_OTHER_FAILURE, "its version cannot be read: database disk image is malformed",
         "its version cannot be read: database disk image is malformed"},
    };
    // The core's answer also lists the library-open error, which must not become a second failure
    // entry.
    core->fill = [](Report& report) { report.lastErrors = ZynUtf8String("The music library cannot be opened: 1\n"); };
    // Sources 0 and 3 both give the same failure.
    for (int source : {0, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            config.SetMusicFilesSharing(source);
            config.SetLibraryOpenProblem(c.problem, c.cause);
            collector.events.clear();
            ASSERT_TRUE(RunTool());
            const std::vector<ToolEvent> found =
                collector.WithReport(QString("Library cannot be opened: ") + c.problem);
            ASSERT_EQ(1u, found.size());
            EXPECT_EQ(TroubleshootingTool::Failure, found.front().type);
            EXPECT_EQ(QString("Your music library cannot be opened now: ") + c.why +
                          ". Nothing is scanned or uploaded until it opens; it is tried again by itself.",
                      found.front().userText);
            // Counts every failure event of the run; only the library one is allowed.
            int failures = 0;
            for (const ToolEvent& event : collector.events) {
                failures += event.type == TroubleshootingTool::Failure ? 1 : 0;
            }
            EXPECT_EQ(1, failures) << "no entry of upload failures beside it";
        }
    }
    // With the problem cleared, no library event is emitted at all.
    config.SetLibraryOpenProblem(std::string());
    collector.events.clear();
    ASSERT_TRUE(RunTool());
    EXPECT_TRUE(collector.WithReport("Library cannot be opened").empty());
}

TEST_F(TroubleshootingToolTest, SecuritySoftwareByProcessName) {
    // No product: eight hidden events.
    ASSERT_TRUE(RunTool());
    const std::vector<ToolEvent> notFound = collector.WithReport("Kaspersky not found");
    ASSERT_EQ(1u, notFound.size());
    // The report names the product, the process it looked for and a line for each name it tried.
    EXPECT_EQ(QString("Kaspersky not found, avp.exe not running, \navp.exe is not running"),
              notFound.front().reportText);
    // Not-found events are hidden and carry no user text.
    EXPECT_TRUE(notFound.front().userText.isEmpty());
    int hiddenProducts = 0;
    for (const ToolEvent& event : collector.events) {
        hiddenProducts +=
            event.type == TroubleshootingTool::Hidden && event.reportText.contains(" not found, ") ? 1 : 0;
    }
    EXPECT_EQ(8, hiddenProducts);
    // The one warning here comes from the first scan not being complete.
    EXPECT_EQ(1, collector.CountOfType(TroubleshootingTool::Warning)) << "the first scan's only";

    // Names compare without case; the warning carries the help link with the language.
    processes.names = {"ZONEALARM.EXE", "avgtray.exe", "AVGTRAY.EXE", "bash"};
    collector.events.clear();
    ASSERT_TRUE(RunTool());
    const std::vector<ToolEvent> zoneAlarm = collector.WithReport("ZoneAlarm detected");
    ASSERT_EQ(1u, zoneAlarm.size());
    EXPECT_EQ(TroubleshootingTool::Warning, zoneAlarm.front().type);
    // The report writes the process name as the tool spells it, not as listed.
    EXPECT_EQ(QString("ZoneAlarm detected, \nZoneAlarm.exe is running"), zoneAlarm.front().reportText);
    // The link is compared in fully encoded form and must carry a language parameter.
    const QString link = AppUtils::GetSecuritySoftwareHelpUrl().toString(QUrl::FullyEncoded);
    EXPECT_TRUE(link.contains("answer=1315701") && link.contains("hl=")) << link.toStdString();
    EXPECT_EQ(QString("ZoneAlarm may be blocking the application. Please refer to <a href=\"%1\">this page</a> for "
                      "further instructions.")
                  .arg(link),
              zoneAlarm.front().userText);

    // The search stops at the first name that runs; the lines before it say what was not running.
    const std::vector<ToolEvent> avg = collector.WithReport("AVG detected");
    ASSERT_EQ(1u, avg.size());
    EXPECT_TRUE(
        avg.front().reportText.startsWith("AVG detected, \navgamsvr.exe is not running\navgcc.exe is not "
                                          "running"));
    // The two listings of avgtray.exe, differing only in case, count as 2 instances.
    EXPECT_TRUE(avg.front().reportText.endsWith("\navgrsx.exe is not running\n2 instances of avgtray.exe are running"))
        << avg.front().reportText.toStdString();
    EXPECT_TRUE(avg.front().userText.contains("You should see an AVG warning screen for Tunepost, please click"));

    // An unreadable process list counts as nothing running.
    processes.error = EACCES;
    collector.events.clear();
    ASSERT_TRUE(RunTool());
    const std::vector<ToolEvent> peerGuardian = collector.WithReport("Peer Guardian not found");
    ASSERT_EQ(1u, peerGuardian.size());
    EXPECT_EQ(TroubleshootingTool::Hidden, peerGuardian.front().type);
    // The report names the call that failed and the error number it returned.
    EXPECT_EQ(QString("Peer Guardian not found, \nProcess32First failed with error 13"),
              peerGuardian.front().reportText);
}

// What the core fills in: counts per failure kind and the failed files.
void FillPrevious(Report& report) {
    // Two failed files from previous uploads, matching the count of 2 in the text.
    report.previousErrors = ZynUtf8String("Error uploading file: 2\n");
    report.previousFailures = {{ZynUtf8String("old/a.mp3"), XFILE_UPLOAD_ERROR},
                               {ZynUtf8String("old/b.mp3"), XFILE_UPLOAD_ERROR}};
}
void FillLast(Report& report) {
    // One scan refusal, labelled by reason, and one failed last upload, labelled by status.
    report.lastErrors = ZynUtf8String("No music in file: 1\nToo many files in account: 1\n");
    report.scanFailures = {{ZynUtf8String("/music/x/empty.mp3"), XFILE_ERROR_NO_MUSIC}};
    report.lastFailures = {{ZynUtf8String("new/c.flac"), XFILE_LIMIT_EXCEEDED}};
}

TEST_F(TroubleshootingToolTest, UploadFailuresAnsweredByTheCore) {
    struct Case {
        bool previous;
        bool last;
        // Cases run none, then previous only, then previous and last.
        std::vector<QString> reports;  // of the exchange's events, in emission order
    };
    const Case cases[] = {
        {false, false, {"No upload failures found"}},
        {true, false, {"Errors during previous uploads: Error uploading file: 2\n"}},
        {true,
         true,
         {"Errors during previous uploads: Error uploading file: 2\n",
          "Errors during last upload: No music in file: 1\nToo many files in account: 1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reports.size());
        // Before filling, the fake core checks what the tool sent: a path ending in
        // FailureReport.txt and 11 labels in each of the two label maps, some looked up by code.
        core->fill = [&](Report& report) {
            EXPECT_TRUE(ZynUtf8String(report.reportPath).str().ends_with("FailureReport.txt"));
            EXPECT_EQ("Error identifying file", report.uploadStatusLabels.at(XFILE_IDENTIFY_ERROR).str());
            EXPECT_EQ("Skipped", report.uploadStatusLabels.at(XFILE_REJECT_STORE_TRACK_BY_LABEL).str());
            EXPECT_EQ(11u, report.uploadStatusLabels.size());
            EXPECT_EQ("Only 16-bit Apple Lossless files supported",
                      report.errorReasonLabels.at(XFILE_ERROR_UNSUPPORTED_ALAC_TYPE).str());
            EXPECT_EQ("Folder not available; its files are kept until it is back",
                      report.errorReasonLabels.at(XFILE_ERROR_FOLDER_UNAVAILABLE).str());
            EXPECT_EQ("File name is not valid UTF-8 text",
                      report.errorReasonLabels.at(XFILE_ERROR_NAME_NOT_UTF8).str());
            EXPECT_EQ("File cannot be opened (no permission, or a disk error)",
                      report.errorReasonLabels.at(XFILE_ERROR_FILE_UNREADABLE).str());
            EXPECT_EQ(11u, report.errorReasonLabels.size());
            if (c.previous) {
                FillPrevious(report);
            }
            if (c.last) {
                FillLast(report);
            }
        };
        collector.events.clear();
        ASSERT_TRUE(RunTool());
        // The success event, if any, comes first, then the "Errors during " events in emission
        // order.
        std::vector<ToolEvent> exchange = collector.WithReport("No upload failures found");
        for (const ToolEvent& event : collector.WithReport("Errors during ")) {
            exchange.push_back(event);
        }
        ASSERT_EQ(c.reports.size(), exchange.size());
        for (size_t i = 0; i < exchange.size(); ++i) {
            EXPECT_EQ(c.reports[i], exchange[i].reportText);
        }
        // Only the first case has no failures: one success event with no model.
        if (!c.previous) {
            EXPECT_EQ(TroubleshootingTool::Success, exchange[0].type);
            EXPECT_EQ(QString("No upload failures found."), exchange[0].userText);
            EXPECT_EQ(nullptr, exchange[0].model);
            continue;
        }
        EXPECT_EQ(TroubleshootingTool::Failure, exchange[0].type);
        EXPECT_EQ(QString("Some upload failures were found during previous uploads:<br/>Error uploading file: 2<br/>"),
                  exchange[0].userText);
        ASSERT_NE(nullptr, exchange[0].model);
        // Two rows, the two files from FillPrevious.
        EXPECT_EQ(2, exchange[0].model->rowCount());
        // The model must live on the test's thread, where views will use it.
        EXPECT_EQ(exchange[0].model->thread(), QThread::currentThread());
        if (c.last) {
            EXPECT_EQ(
                QString("Some upload failures were found during last upload:<br/>No music in file: 1<br/>Too many "
                        "files in account: 1<br/>"),
                exchange[1].userText);
            // Two rows: the scan refusal and the failed last upload.
            EXPECT_EQ(2, exchange[1].model->rowCount());
        }
    }
    // One request to the core per run, three cases.
    EXPECT_EQ(3, core->requests);
}

// The counts the core sends ("label: N" a line) read with the locale's thousands separators in the
// dialog; the failure report keeps them as the core wrote them.
TEST_F(TroubleshootingToolTest, FailureCountsCarryThousandsSeparatorsOnScreenOnly) {
    core->fill = [](Report& report) {
        // The core writes the count without separators.
        report.lastErrors = ZynUtf8String("Error uploading file: 12345\nSkipped: 7\n");
        report.lastFailures = {{ZynUtf8String("new/c.flac"), XFILE_UPLOAD_ERROR}};
    };
    ASSERT_TRUE(RunTool());
    const std::vector<ToolEvent> events = collector.WithReport("Errors during ");
    ASSERT_EQ(1u, events.size());
    // On screen the 12345 count reads 12,345; the 7 is unchanged.
    EXPECT_EQ(QString("Some upload failures were found during last upload:<br/>Error uploading file: 12,345<br/>"
                      "Skipped: 7<br/>"),
              events.front().userText);
    // The report keeps the core's text untouched.
    EXPECT_EQ(QString("Errors during last upload: Error uploading file: 12345\nSkipped: 7\n"),
              events.front().reportText);
}

TEST_F(TroubleshootingToolTest, NoAnswerInTimeAndALateAnswer) {
    core = std::make_unique<FakeCore>(FakeCore::Answer::Later);
    TroubleshootingTool::Options options = Options();
    // A zero timeout makes the tool give up at once while the core holds the request.
    options.failureReportTimeoutMs = 0;
    ASSERT_TRUE(RunTool(options));
    const std::vector<ToolEvent> timedOut = collector.WithReport("Timed out");
    ASSERT_EQ(1u, timedOut.size());
    EXPECT_EQ(TroubleshootingTool::Warning, timedOut.front().type);
    EXPECT_EQ(QString("Timed out while looking for upload failures."), timedOut.front().userText);
    EXPECT_EQ(timedOut.front().userText, timedOut.front().reportText);
    // No failure entry comes from an answer that has not arrived.
    EXPECT_TRUE(collector.WithReport("Errors during ").empty());

    // The core answers after the tool gave up: the record is still alive, and the last release frees it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->held != nullptr; }, 5000));
    Report* report = core->held;
    Report::AddReference(report);  // the test's own, to watch the count
    // After the test adds its own reference the count is 2: the core's and the test's.
    EXPECT_EQ(2, report->refCount) << "the tool has released its reference";
    // The late answer drops the core's reference, leaving the test's.
    core->AnswerNow();
    EXPECT_EQ(1, report->refCount);
    Report::Release(report);  // frees it; a second free would show under the address checker
}

TEST_F(TroubleshootingToolTest, RequestThatReachesNoCoreIsReleased) {
    // No core at all: the request reaches no receiver.
    core.reset();
    Report* report = Report::Create();
    ASSERT_NE(nullptr, report);
    // The test's reference keeps the record alive to read its count afterwards.
    Report::AddReference(report);  // the test's own
    TroubleshootingTool::Options options = Options();
    // The tool gets the test's record instead of a new one.
    options.createFailureReport = [report] { return report; };
    options.failureReportTimeoutMs = 0;
    ASSERT_TRUE(RunTool(options));
    EXPECT_EQ(1u, collector.WithReport("Timed out").size());
    // Only the test's reference is left.
    EXPECT_EQ(1, report->refCount) << "the tool's and the unreached receiver's references are gone";
    Report::Release(report);
}

TEST_F(TroubleshootingToolTest, NoRecordNoExchange) {
    TroubleshootingTool::Options options = Options();
    // A failed allocation of the record skips the failure exchange entirely.
    options.createFailureReport = [] { return nullptr; };
    ASSERT_TRUE(RunTool(options));
    EXPECT_EQ(1u, log.Count(TRACE_WARNING,
                            "TroubleshootingTool::checkForUploadFailures(): Failed to allocate memory. "
                            "Will not check for upload failures."));
    // No request is sent and neither the success nor the timeout event appears.
    EXPECT_EQ(0, core->requests);
    EXPECT_TRUE(collector.WithReport("No upload failures").empty());
    EXPECT_TRUE(collector.WithReport("Timed out").empty());
    // The checks after it still run.
    EXPECT_EQ(1u, collector.WithReport("Server not paused downloads").size());
}

// The core's part played by the library database itself, as the engine's server processor does it.
TEST_F(TroubleshootingToolTest, ReportWrittenByTheLibraryDatabase) {
    // A processor named as the server processor, needed to build the database.
    class FileServerOwner : public Processor {
    public:
        FileServerOwner() : Processor("FileServer", 1) {}
    } owner;
    const ZynFilePath scratch{ZynUtf8String(folder.Path())};
    // The database lives in the scratch folder, where the report file is also written.
    FileDatabase db(owner, scratch, 32);
    ASSERT_TRUE(db.Initialize());
    {
        DatabaseHandle handle(db.GetDatabase());
        // Two scan failures with different reason codes; the expectations below name their
        // reasons.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(handle.Connection(),
                                          "insert into SCANFAILURES values ('/music/b.wma', 0);"
                                          "insert into SCANFAILURES values ('/music/a.txt', 1);",
                                          nullptr, nullptr, nullptr));
    }
    // The report file goes to the trace folder, here the scratch folder.
    config._traceFolder = scratch;
    // The fake core answers by letting the database fill the record and write its file.
    core->fill = [&db](Report& report) { db.PrepareFailureReportInFile(&report); };
    ASSERT_TRUE(RunTool());

    const std::vector<ToolEvent> last = collector.WithReport("Errors during ");
    ASSERT_EQ(1u, last.size());
    // Counts are listed one label to a line, here each with 1.
    EXPECT_EQ(QString("Errors during last upload: DRM in file: 1\nNo music in file: 1\n"), last.front().reportText);
    ASSERT_NE(nullptr, last.front().model);
    ASSERT_EQ(2, last.front().model->rowCount());
    // Row 0 shows only the file name of "/music/b.wma".
    EXPECT_EQ(QVariant("b.wma"), last.front().model->index(0, 0).data());
    EXPECT_EQ(QVariant("DRM in file"), last.front().model->index(0, 1).data());
    EXPECT_EQ(QVariant("No music in file"), last.front().model->index(1, 1).data());
    std::stringstream written;
    written << std::ifstream(folder / "FailureReport.txt").rdbuf();
    // The file lists each reason, its paths, then a blank line.
    EXPECT_EQ("DRM in file:\n/music/b.wma\n\nNo music in file:\n/music/a.txt\n\n", written.str());
}

// Reaches indexes past the end, as a stale view could hold them.
class ProbedModel : public FailureReportTableModel {
public:
    using FailureReportTableModel::FailureReportTableModel;
    // createIndex is exposed so tests can build indexes past rowCount.
    QModelIndex At(int row, int column) const { return createIndex(row, column); }
};

TEST_F(TroubleshootingToolTest, TableModelOfTheFailedFiles) {
    Report* report = Report::Create();
    report->uploadStatusLabels = {{XFILE_UPLOAD_ERROR, ZynUtf8String("Error uploading file")},
                                  {XFILE_LIMIT_EXCEEDED, ZynUtf8String("Too many files in account")}};
    report->errorReasonLabels = {{XFILE_ERROR_NO_MUSIC, ZynUtf8String("No music in file")}};
    // Fills both sets: two previous failures, one scan refusal and one last failure.
    FillPrevious(*report);
    FillLast(*report);
    // A file without a folder: its name and its path are the same text.
    report->lastFailures.push_back({ZynUtf8String("bare.mp3"), XFILE_UPLOAD_ERROR});
    {
        // true selects the last upload's rows, false the previous uploads'.
        ProbedModel last(report, true);
        ProbedModel previous(report, false);
        // Create's reference plus one per model makes 3.
        EXPECT_EQ(3, report->refCount);

        EXPECT_EQ(2, last.columnCount());
        EXPECT_EQ(QVariant("Name"), last.headerData(0, Qt::Horizontal));
        EXPECT_EQ(QVariant("Status"), last.headerData(1, Qt::Horizontal));
        // No vertical header: the row headers give nothing.
        EXPECT_FALSE(last.headerData(0, Qt::Vertical).isValid());
        // Scan refusals first, labelled by their reason; then the last upload's, by their state.
        struct Row {
            const char* name;
            const char* path;
            const char* label;
        };
        // bare.mp3 shows its whole path as its name.
        const Row lastRows[] = {
            {"empty.mp3", "/music/x/empty.mp3", "No music in file"},
            {"c.flac", "new/c.flac", "Too many files in account"},
            {"bare.mp3", "bare.mp3", "Error uploading file"},
        };
        ASSERT_EQ(3, last.rowCount());
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(QVariant(lastRows[row].name), last.data(last.index(row, 0)));
            EXPECT_EQ(QVariant(lastRows[row].path), last.data(last.index(row, 0), Qt::ToolTipRole));
            EXPECT_EQ(QVariant(lastRows[row].label), last.data(last.index(row, 1)));
            // Only the name column has a tooltip, the full path.
            EXPECT_FALSE(last.data(last.index(row, 1), Qt::ToolTipRole).isValid());
        }
        ASSERT_EQ(2, previous.rowCount());
        EXPECT_EQ(QVariant("b.mp3"), previous.data(previous.index(1, 0)));
        EXPECT_EQ(QVariant("Error uploading file"), previous.data(previous.index(1, 1)));
        // Past the end, and rows of other models' indexes, give nothing.
        EXPECT_FALSE(previous.data(previous.At(2, 0)).isValid());
        EXPECT_FALSE(last.data(last.At(3, 1)).isValid());
        // An invalid index gives nothing too.
        EXPECT_FALSE(last.data(QModelIndex()).isValid());
    }
    // Both models released their references when they went out of scope, leaving Create's.
    EXPECT_EQ(1, report->refCount);
    Report::Release(report);
}

}  // namespace
}  // namespace uitest
