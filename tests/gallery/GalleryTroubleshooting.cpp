// The troubleshooting dialog after a run of its checks over scripted sources: a clock and build
// time that agree, no internet, a security product among the running processes, and a core that
// reports upload failures. Once with the successful checks hidden (how the dialog opens), once
// with every item shown.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include "Gallery.h"
#include "TroubleshootingTestSupport.h"
#include "config/ConfigManager.h"
#include "config/SchemaEnumerations.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"

namespace {

constexpr int64_t kBuildTime = 1700000000;

// Stands in for the main window: the dialog's parent, with what the tool reads while it runs.
class Scene : public QWidget {
public:
    Scene() {
        TheConfig->SetMusicFilesSharing(0);
        TheConfig->SetManualSync(true);
        processes.names = {"bash", "cfp.exe", "systemd"};
        core.fill = [](StatusSignals::FailureReportParameters& report) {
            report.previousErrors = ZynUtf8String("Error uploading file: 2\n");
            report.previousFailures = {{ZynUtf8String("/home/someone/Music/Live/01 Opening.mp3"), XFILE_UPLOAD_ERROR},
                                       {ZynUtf8String("/home/someone/Music/Live/02 Encore.flac"), XFILE_UPLOAD_ERROR}};
            report.lastErrors = ZynUtf8String("Temporary error: 1\n");
            report.lastFailures = {{ZynUtf8String("/home/someone/Music/Demo/Sketch.ogg"), XFILE_TRANSIENT_ERROR}};
        };
        TroubleshootingTool::Options options;
        options.clock = [](int64_t& now) {
            now = kBuildTime + 86400;
            return true;
        };
        options.buildTime = [] { return kBuildTime; };
        options.processes = &processes;
        options.connectivityTest = [] { return false; };
        options.playerLibraryReadable = [] { return true; };
        dialog = new TroubleshootingToolDlg(this, &peer, options);
        // The checks run on the tool's thread; the core answers on this one.
        const QDeadlineTimer deadline(20000);
        while (!dialog->tool()->isFinished() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::sendPostedEvents();
    }
    // The dialog waits for its tool, which uses the sources below: it goes first.
    ~Scene() override { delete dialog; }

    uitest::FakeProcessLister processes;
    uitest::FakeCore core;
    PeerInterface peer;
    TroubleshootingToolDlg* dialog = nullptr;
};

gallery::Shot Troubleshooting(bool showSuccesses) {
    auto scene = std::make_unique<Scene>();
    TroubleshootingToolDlg* dialog = scene->dialog;
    if (showSuccesses) {
        dialog->findChild<QCheckBox*>("ui_hideSuccessCheckBox")->click();
    }
    return gallery::Shot{std::move(scene), dialog};
}

const gallery::Registration theRun("troubleshooting", "Troubleshooting dialog after a run (successes hidden)",
                                   [] { return Troubleshooting(false); });

const gallery::Registration theWholeRun("troubleshooting-all", "Troubleshooting dialog after a run, every item shown",
                                        [] { return Troubleshooting(true); });

// The keyboard in the results (reached with Tab): the area shows it.
const gallery::Registration theKeyboard("troubleshooting-keyboard",
                                        "Troubleshooting dialog, the keyboard in the results", [] {
                                            gallery::Shot shot = Troubleshooting(false);
                                            shot.keyboardAt =
                                                shot.shown->findChild<QWidget*>("ui_troubleshootingScrollArea");
                                            return shot;
                                        });

}  // namespace
