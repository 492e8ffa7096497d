// The wizard's scanning page: counts the music files of the chosen source on a counter thread and
// moves on to the scan results by itself once the count is in. It cannot be left by hand; closing
// it (the exit question, or the wizard's cancel) stops the count and waits for its thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/ZynString.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/SpinnerWizardPage.h"

class QuickFileCounterThread;

class PageScanning : public SpinnerWizardPage {
    Q_OBJECT

public:
    // Makes the (not yet started) counter of a music source and its folders, a child of parent.
    using CounterFactory =
        std::function<QuickFileCounterThread*(QObject* parent, int mode, std::vector<ZynFilePath> folders)>;
    // Replaces how counters are made (null: the quick file counter itself). Tests hand in counters
    // whose walk does not matter.
    static void SetCounterFactory(CounterFactory factory);

    explicit PageScanning(SetupWizard* wizard);
    // Stops a running count and waits for its thread.
    ~PageScanning() override;

    int prevPage() override { return SetupWizard::MusicSharingPage; }
    int nextPage() override { return SetupWizard::ScanResultsPage; }
    // Hides Back and Next, names the source and starts a new count.
    void enterPage() override;

    // The count running for this visit, or null.
    QuickFileCounterThread* counter() const { return _counter; }

public slots:
    // Shown as it is, without centring.
    void showPage() override;
    // Stores the count as the unscanned estimate and moves on. Ignored once the page was left.
    void countFinished(uint count);
    // Every way the page closes ends its count first.
    void done(int result) override;

private:
    // Interrupts and waits for the count of this visit, if any; counts still on their way are
    // ignored from now on.
    void stopCount();

    QuickFileCounterThread* _counter = nullptr;  // child of this page while it runs
    int _run = 0;                                // the visit whose count is awaited
    bool _counting = false;
};
