#include "ui/wizard/PageUploading.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <utility>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/UploadCounts.h"

namespace {

// Percent steps until a failure or a first upload lets the progress finish; with communication
// problems the page gives up after this many.
constexpr int kHoldPercent = 95;
constexpr int kCommunicationTicks = 40;

PageUploading::TimerSource& InstalledSource() {
    static PageUploading::TimerSource source;
    return source;
}

}  // namespace

void PageUploading::SetTimerSource(TimerSource source) { InstalledSource() = std::move(source); }

PageUploading::PageUploading(SetupWizard* wizard) : SpinnerWizardPage(wizard) {}

PageUploading::~PageUploading() = default;

void PageUploading::enterPage() {
    nextButton()->hide();
    if (backButton() != nullptr) {
        backButton()->hide();
    }
    spinner()->show();
    _done = false;
    _ticks = 0;
    //: Shown while the transfer engine starts its first upload in the initial set up wizard
    label()->setText(tr("Preparing music for upload..."));
    explanation()->clear();
    ++_run;
    emit startPeer();
    scheduleProgress(kFirstDelayMs);
}

void PageUploading::scheduleProgress(int delayMs) {
    QPointer<PageUploading> page(this);
    const int run = _run;
    auto fire = [page, run] {
        if (page && page->_run == run) {
            page->incrementProgress();
        }
    };
    if (const TimerSource& source = InstalledSource()) {
        source(this, delayMs, std::move(fire));
    } else {
        QTimer::singleShot(delayMs, this, std::move(fire));
    }
}

void PageUploading::incrementProgress() {
    ++_ticks;
    int delay = kStepDelayMs;
    bool failEarly = false;
    const bool communicationProblems = TheConfig->GetCommunicationProblems();
    if (communicationProblems) {
        failEarly = _ticks > kCommunicationTicks;
        if (failEarly) {
            ZYN_TRACE(TRACE_INFO, "Failing out early -- communication problems");
        }
    }
    const bool limitExceeded = TheConfig->_trackLimitExceeded.load();
    if (limitExceeded) {
        ZYN_TRACE(TRACE_INFO, "Failing out early -- limit exceeded");
        failEarly = true;
    }
    const int estimate = UploadCounts::getTotalTrackEstimate();
    if (estimate == 0) {
        ZYN_TRACE(TRACE_INFO, "Failing out early -- no tracks");
        failEarly = true;
    }

    if (_done || TheConfig->GetMusicFilesUploaded() > 0 || failEarly) {
        _done = true;
        delay = kFinishDelayMs;
    } else if (_ticks > kHoldPercent) {
        _ticks = kHoldPercent;
    }

    if (_ticks < 100) {
        //: Percentage of initial scan progress shown during setup wizard
        explanation()->setText(tr("%1%").arg(_ticks));
        scheduleProgress(delay);
        return;
    }

    ++_run;  // the progress is over
    nextButton()->show();
    if (backButton() != nullptr) {
        backButton()->show();
    }
    spinner()->hide();
    if (communicationProblems) {
        //: Shown when the first upload of the initial set up wizard could not reach the service
        label()->setText(tr("<b>There was a problem connecting to the server.</b>"));
        explanation()->setText(
            //: %1 is the application name
            tr("%1 will continue trying to connect. Once there is a connection your music will automatically be added.")
                .arg(DisplayNames::ApplicationName()));
    } else if (limitExceeded) {
        //: Shown when the online library is full during the initial set up wizard
        label()->setText(tr("<b>Unable to add more music.</b>"));
        //: %L1 is the song limit of the online library, %2 the service name
        explanation()->setText(tr("You've reached the %L1 song maximum in your %2 library.")
                                   .arg(static_cast<qlonglong>(TheConfig->GetLockerTrackLimit()))
                                   .arg(DisplayNames::ServiceName()));
    } else if (estimate != 0) {
        nextButton()->click();
    } else {
        //: Shown when no song of the first upload of the initial set up wizard could be uploaded
        label()->setText(tr("<b>All songs failed to upload.</b>"));
        //: %1 is the application name
        explanation()->setText(
            tr("%1 will continue trying to upload your music.").arg(DisplayNames::ApplicationName()));
    }
}

void PageUploading::backButtonClicked() {
    emit stopPeer(true);
    WizardPage::backButtonClicked();
}

void PageUploading::done(int result) {
    ++_run;
    WizardPage::done(result);
}
