// The wizard's first-upload page: starts the transfer engine and shows a progress that climbs
// slowly until the first song is uploaded (or the upload cannot go on), then runs to 100 and either
// moves on to the final page or says what went wrong. Back stops the engine and resets the
// library database.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/SpinnerWizardPage.h"

class PageUploading : public SpinnerWizardPage {
    Q_OBJECT

public:
    // Calls fire once after delayMs on the GUI thread, unless context goes first.
    using TimerSource = std::function<void(QObject* context, int delayMs, std::function<void()> fire)>;
    // Replaces the progress timers (null: single-shot Qt timers). Tests run the progress with
    // timers of their own.
    static void SetTimerSource(TimerSource source);

    // The waits of the progress, in milliseconds.
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kStepDelayMs = 3000;
    static constexpr int kFinishDelayMs = 10;

    explicit PageUploading(SetupWizard* wizard);
    ~PageUploading() override;

    int prevPage() override { return SetupWizard::MusicSharingPage; }
    int nextPage() override { return SetupWizard::FinalPage; }
    // Hides the buttons, starts the engine and the progress from 0.
    void enterPage() override;

    int ticks() const { return _ticks; }
    bool isDone() const { return _done; }

public slots:
    // One step of the progress (see the class comment).
    void incrementProgress();
    // Stops the engine with a database reset, then goes back.
    void backButtonClicked() override;
    // The progress ends with the page.
    void done(int result) override;

private:
    // Runs incrementProgress after the delay, unless the page closes first.
    void scheduleProgress(int delayMs);

    bool _done = false;
    int _ticks = 0;
    int _run = 0;  // the visit whose progress runs
};
