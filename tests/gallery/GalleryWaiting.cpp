// Options while the library database cannot take the core's writes: the upload status line and the
// Download tab's status line say why, at their longest. Each is checked against the same window
// without the line (a count, or the last upload's end): the tabs, the tab bar and every button
// stand where they stood, and the window keeps its size.
#include <QApplication>
#include <QMap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "Gallery.h"
#include "KeyboardCheck.h"
#include "LayoutCheck.h"
#include "config/ConfigManager.h"
#include "ui/options/OptionsDlg.h"
#include "ui/status/LibraryWriteStatus.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/StatusWidget.h"

namespace {

using Side = StatusSignals::LibraryWriteSide;

// Sets the waiting state of one side in the shared library-write status; called with only a side
// and false, it clears that side, with choice off and the cause back to the other-failure default.
void SetWaiting(Side side, bool waiting, bool choice = false,
                StatusSignals::ChoiceFailure cause = StatusSignals::CHOICE_OTHER_FAILURE) {
    LibraryWriteStatus::Instance()->setWaiting(side, StatusSignals::LibraryWritesWaiting{waiting, choice, cause});
}

// Where the tabs, the tab bar and each push button stand in the window, and the window's size.
QMap<QString, QRect> Positions(QWidget* window) {
    // Keys are names and the value is the rectangle in window coordinates; insert replaces an
    // equal key, so with several tab widgets only the last one found is kept.
    QMap<QString, QRect> where;
    where.insert(QStringLiteral("the window"), QRect(QPoint(), window->size()));
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        where.insert(QStringLiteral("the tabs"), uitest::keyboardcheck::RectIn(window, tabs));
        where.insert(QStringLiteral("the tab bar"), uitest::keyboardcheck::RectIn(window, tabs->tabBar()));
    }
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // Hidden buttons are left out, so a button shown only without the line is never compared,
        // and one shown only with it is reported at an empty rectangle.
        if (button->isVisible()) {
            where.insert(uitest::ButtonName(button), uitest::keyboardcheck::RectIn(window, button));
        }
    }
    return where;
}

// Refreshes every status panel of the window and lets it lay itself out again.
void Refresh(QWidget* window) {
    for (StatusWidget* panel : window->findChildren<StatusWidget*>()) {
        // The texts are brought up to date before the layout settles, so the rectangles measured
        // afterwards belong to the new state.
        panel->updateStatus();
    }
    uitest::WaitForLayout(window);
}

// For example, QRect(10, 20, 300, 40) gives "10,20 300x40".
QString Describe(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// What moved between the window with the line and the window in each state without it.
QStringList Moved(QWidget* window, const std::map<std::string, std::function<void()>>& withoutTheLine,
                  const std::function<void()>& withTheLine) {
    QStringList faults;
    // Measured once, with the line shown; each state is compared against this same reference.
    const QMap<QString, QRect> with = Positions(window);
    // std::map visits states in name order, so "once the ... is complete" comes before "with a
    // count"; each state starts from the restored line.
    for (const auto& [state, change] : withoutTheLine) {
        change();
        Refresh(window);
        const QMap<QString, QRect> without = Positions(window);
        for (auto it = with.constBegin(); it != with.constEnd(); ++it) {
            // A key missing in the other state yields an empty QRect, which counts as a move.
            const QRect other = without.value(it.key());
            if (other != it.value()) {
                faults << QStringLiteral("%1 stands at %2 with the waiting line, at %3 %4")
                              .arg(it.key(), Describe(it.value()), Describe(other), QString::fromStdString(state));
            }
        }
        // Restores the line before the next state, so that state and the final drawing start from
        // the same window.
        withTheLine();
        Refresh(window);
    }
    return faults;
}

gallery::Shot Waiting(OptionsDlg::TabName tab, Side side, bool choice, StatusSignals::ChoiceFailure cause,
                      bool libraryUnopened = false) {
    // A mid-run configuration: 1180 of 1503 songs uploaded, with 3 errors, and 412 of 1234
    // downloaded, so the line's absence leaves a count in its place.
    TheConfig->SetMusicFilesSharing(0);
    TheConfig->SetSharedMusicFolders(
        {ZynFilePath(ZynUtf8String("/home/someone/Music")), ZynFilePath(ZynUtf8String("/srv/music/live"))});
    TheConfig->SetFirstScanComplete(true);
    TheConfig->SetMusicEstimationStatus(1503);
    TheConfig->SetMusicFilesUploaded(1180);
    TheConfig->SetMusicFilesWithErrors(3);
    TheConfig->SetDownloadMusic(true);
    TheConfig->SetMusicTotalFilesToDownload(1234);
    TheConfig->SetMusicFilesDownloaded(412);
    // With libraryUnopened, the line comes from a library open problem; otherwise it comes from
    // the waiting flag of the side.
    const auto withTheLine = [=] {
        if (libraryUnopened) {
            TheConfig->SetLibraryOpenProblem("the database is locked");
        } else {
            SetWaiting(side, true, choice, cause);
        }
    };
    // Applied before the dialog is built, so it opens with the line already showing.
    withTheLine();
    gallery::Shot shot = gallery::Own(std::make_unique<OptionsDlg>(tab));
    QWidget* window = shot.shown;
    const auto withoutTheLine = [=] {
        // Clears both sources of the line, whichever one was set.
        TheConfig->SetLibraryOpenProblem("");
        SetWaiting(side, false);
    };
    std::map<std::string, std::function<void()>> states{{"with a count", withoutTheLine}};
    if (side == StatusSignals::LIBRARY_WRITES_OF_UPLOADS) {
        // The bar goes once the last upload is complete: its room stays.
        states.emplace("once the upload is complete", [=] {
            withoutTheLine();
            // Uploaded equals the 1503 estimated, which counts as a complete upload.
            TheConfig->SetMusicFilesUploaded(1503);
        });
    } else {
        states.emplace("once the download is complete", [=] {
            withoutTheLine();
            // Download is switched off and downloaded equals the total of 1234, which counts as a
            // complete download.
            TheConfig->SetDownloadMusic(false);
            TheConfig->SetMusicFilesDownloaded(1234);
        });
    }
    // The window pointer is owned by the same shot that holds this check.
    shot.check = [window, states, withTheLine] {
        return Moved(window, states, [=] {
            withTheLine();
            // The completion states change these counts, and withTheLine alone does not set them
            // back, so they are restored here to the values set above.
            TheConfig->SetMusicFilesUploaded(1180);
            TheConfig->SetDownloadMusic(true);
            TheConfig->SetMusicFilesDownloaded(412);
        });
    };
    return shot;
}

// Registers every row of the table while static objects are initialized; the bool exists only so
// that the lambda runs.
const bool theWaitingStates = [] {
    struct State {
        const char* name;
        const char* caption;
        OptionsDlg::TabName tab;
        Side side;
        bool choice;
        StatusSignals::ChoiceFailure cause;
        bool libraryUnopened;
    };
    const State states[] = {
        {"options-upload-waiting-busy", "Options, upload line, while another program holds the library",
         OptionsDlg::UploadTab, StatusSignals::LIBRARY_WRITES_OF_UPLOADS, false, StatusSignals::CHOICE_LIBRARY_BUSY,
         false},
        {"options-upload-waiting-read-only", "Options, upload line, while a file of the library cannot be written",
         OptionsDlg::UploadTab, StatusSignals::LIBRARY_WRITES_OF_UPLOADS, false,
         StatusSignals::CHOICE_LIBRARY_READ_ONLY, false},
        {"options-upload-waiting-choice", "Options, upload line, while a press of Upload waits for the library",
         OptionsDlg::UploadTab, StatusSignals::LIBRARY_WRITES_OF_UPLOADS, true, StatusSignals::CHOICE_DISK_FULL, false},
        {"options-upload-library-unopened", "Options, upload line, while the library cannot be opened",
         OptionsDlg::UploadTab, StatusSignals::LIBRARY_WRITES_OF_UPLOADS, false, StatusSignals::CHOICE_OTHER_FAILURE,
         true},
        {"options-download-waiting-busy", "Options, download tab, while another program holds the library",
         OptionsDlg::DownloadTab, StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS, false, StatusSignals::CHOICE_LIBRARY_BUSY,
         false},
        {"options-download-waiting-read-only", "Options, download tab, while a file of the library cannot be written",
         OptionsDlg::DownloadTab, StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS, false,
         StatusSignals::CHOICE_LIBRARY_READ_ONLY, false},
    };
    for (const State& state : states) {
        // The array is local to this lambda and ends with it, so each registered lambda keeps its
        // own copy of the row.
        const State copy = state;
        gallery::Registration(state.name, state.caption, [copy] {
            return Waiting(copy.tab, copy.side, copy.choice, copy.cause, copy.libraryUnopened);
        });
    }
    return true;
}();

}  // namespace
