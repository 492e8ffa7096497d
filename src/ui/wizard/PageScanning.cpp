#include "ui/wizard/PageScanning.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <climits>
#include <utility>

#include "config/ConfigManager.h"
#include "ui/common/QuickFileCounterThread.h"

namespace {

PageScanning::CounterFactory& InstalledFactory() {
    static PageScanning::CounterFactory factory;
    return factory;
}

}  // namespace

void PageScanning::SetCounterFactory(CounterFactory factory) { InstalledFactory() = std::move(factory); }

PageScanning::PageScanning(SetupWizard* wizard) : SpinnerWizardPage(wizard) {}

PageScanning::~PageScanning() { stopCount(); }

void PageScanning::enterPage() {
    // Nothing to go back or on to by hand: the count moves the page on, or the user closes it.
    if (backButton() != nullptr) {
        backButton()->hide();
    }
    nextButton()->hide();

    const int source = TheConfig->GetMusicFilesSharing();
    switch (source) {
        case 2:
            //: Shown while the wizard counts the songs of the Apple music player's library
            label()->setText(tr("Scanning iTunes..."));
            break;
        case 3:
            //: Shown while the wizard counts the songs of the Rhythmbox library
            label()->setText(tr("Scanning Rhythmbox..."));
            break;
        case 4:
            //: Shown while the wizard counts the songs of the user's music folder
            label()->setText(tr("Scanning the My Music folder..."));
            break;
        default:
            //: Shown while the wizard counts the songs of the folders the user chose
            label()->setText(tr("Scanning your selected folders..."));
            break;
    }
    explanation()->clear();

    stopCount();
    std::vector<ZynFilePath> folders;
    TheConfig->GetSharedMusicFolders(folders);
    const CounterFactory& factory = InstalledFactory();
    _counter = factory ? factory(this, source, std::move(folders))
                       : new QuickFileCounterThread(this, source, std::move(folders));
    const int run = ++_run;
    _counting = true;
    connect(_counter, &QuickFileCounterThread::FinalCount, this, [this, run](uint count) {
        if (run == _run) {
            countFinished(count);
        }
    });
    _counter->start(QThread::InheritPriority);
}

void PageScanning::showPage() { show(); }

void PageScanning::countFinished(uint count) {
    if (!_counting) {
        return;
    }
    _counting = false;
    TheConfig->SetMusicFileUnscannedEstimate(static_cast<int>(std::min<uint>(count, INT_MAX)));
    // The next button is hidden but enabled, so a click still leaves the page forward.
    nextButton()->click();
}

void PageScanning::done(int result) {
    stopCount();
    WizardPage::done(result);
}

void PageScanning::stopCount() {
    _counting = false;
    ++_run;
    if (_counter != nullptr) {
        QuickFileCounterThread* counter = std::exchange(_counter, nullptr);
        counter->Stop();
        // This may run inside the counter's own signal: the finished thread goes once that is over.
        counter->deleteLater();
    }
}
