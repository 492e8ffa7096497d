// Driving the setup wizard in tests without modal loops: a scripted page runner plays the user's
// part on each page it is given (click Next, Back or the bonus button, close the window, or any
// other action), and records which pages were run.
#pragma once

#include <QPushButton>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace uitest {

class ScriptedPageRunner {
public:
    using Step = std::function<void(WizardPage&)>;

    ScriptedPageRunner() {
        SetupWizard::InstallPageRunner([this](WizardPage& page) { return run(page); });
    }
    ~ScriptedPageRunner() { SetupWizard::InstallPageRunner(nullptr); }
    ScriptedPageRunner(const ScriptedPageRunner&) = delete;
    ScriptedPageRunner& operator=(const ScriptedPageRunner&) = delete;

    static Step Next() {
        return [](WizardPage& page) { page.nextButton()->click(); };
    }
    static Step Back() {
        return [](WizardPage& page) { page.backButton()->click(); };
    }
    static Step Bonus() {
        return [](WizardPage& page) { page.bonusButton()->click(); };
    }
    // The window's close request (the close button or Escape).
    static Step Close() {
        return [](WizardPage& page) { page.reject(); };
    }

    ScriptedPageRunner& then(Step step) {
        _steps.push_back(std::move(step));
        return *this;
    }
    // One step per letter: N next, B back, X bonus, C close.
    ScriptedPageRunner& play(const std::string& letters) {
        for (char letter : letters) {
            then(letter == 'N' ? Next() : letter == 'B' ? Back() : letter == 'X' ? Bonus() : Close());
        }
        return *this;
    }

    // The ids of the pages run, in order.
    const std::vector<int>& visited() const { return _visited; }
    bool finished() const { return _steps.empty(); }

private:
    int run(WizardPage& page) {
        _visited.push_back(IdOf(page));
        // A step may leave the page open (a refused Next, a cancelled exit question): the next
        // step then acts on the same page, as the user would.
        while (page.isVisible() && !_steps.empty()) {
            Step step = std::move(_steps.front());
            _steps.pop_front();
            step(page);
        }
        if (page.isVisible()) {
            ADD_FAILURE() << "the script ended on page " << IdOf(page);
            page.closeWithoutQuestion();
        }
        return page.result();
    }

    static int IdOf(WizardPage& page) {
        for (int id = 0; id < SetupWizard::kPageCount; ++id) {
            if (page.wizard() != nullptr && page.wizard()->page(id) == &page) {
                return id;
            }
        }
        return -1;
    }

    std::deque<Step> _steps;
    std::vector<int> _visited;
};

}  // namespace uitest
