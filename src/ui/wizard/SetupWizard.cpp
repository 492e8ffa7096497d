/*
 * Runs the setup wizard's pages as a chain of modal dialogs. The constructor builds the pages
 * through the factory in a fixed order, relays the uploading and download content pages' engine
 * requests through its own signals, and sizes every page. exec shows the start page and, after
 * each accepted page, follows its Back or Next answer, passing through skipped pages with their
 * stored answers. It ends with 1 when an answer is -1, and with 0 when a page closes otherwise or
 * is missing. An installed page runner replaces each page's modal exec.
 */
#include "ui/wizard/SetupWizard.h"

#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include <utility>

#include "base/Trace.h"
#include "ui/common/AppUtils.h"
#include "ui/wizard/WizardPage.h"

namespace {

// The order the pages are made in.
constexpr int kCreationOrder[] = {0, 1, 2, 3, 4, 5, 7, 8, 6, 9, 10, 11, 12};

// Shared by every wizard and empty until InstallPageRunner sets it; an empty runner means the
// modal exec.
SetupWizard::PageRunner& InstalledRunner() {
    static SetupWizard::PageRunner runner;
    return runner;
}

}  // namespace

void SetupWizard::InstallPageRunner(PageRunner runner) { InstalledRunner() = std::move(runner); }

SetupWizard::SetupWizard(QWidget* parent, int start, const PageFactory& factory) : QObject(parent) {
    if (start < 0 || start >= kPageCount) {
        TRACE_ASSERT(false);
        start = IntroPage;
    }
    _startPage = start;
    for (int id : kCreationOrder) {
        // Ids the factory makes nothing for stay out of _pages, so page() answers null for them
        // and navigating to one ends exec with 0.
        WizardPage* created = factory ? factory(*this, id) : nullptr;
        if (created != nullptr) {
            _pages[id] = created;
        }
    }
    if (WizardPage* uploading = page(UploadingPage)) {
        connect(uploading, &WizardPage::startPeer, this, &SetupWizard::startPeer);
        connect(uploading, &WizardPage::stopPeer, this, &SetupWizard::stopPeer);
    }
    if (WizardPage* downloadContent = page(DownloadContentPage)) {
        connect(downloadContent, &WizardPage::startPeer, this, &SetupWizard::startPeer);
    }
    for (const auto& entry : _pages) {
        entry.second->unifyContentMargins();
        entry.second->setFixedSize(WizardPage::kWidth, WizardPage::kHeight);
    }
    if (!AppUtils::SystemTrayAvailable()) {
        // The education page shows where the tray icon is; without a tray there is none.
        skipPage(EducationPage);
    }
}

SetupWizard::~SetupWizard() {
    _currentPage = nullptr;
    for (auto& entry : _pages) {
        delete entry.second;
    }
}

WizardPage* SetupWizard::page(int id) const {
    const auto found = _pages.find(id);
    return found != _pages.end() ? found->second : nullptr;
}

void SetupWizard::cancel() {
    if (_currentPage != nullptr) {
        _currentPage->closeWithoutQuestion();
    }
}

int SetupWizard::runPage(WizardPage* shown, bool hideBack) {
    _currentPage = shown;
    shown->enterPage();
    if (hideBack && shown->backButton() != nullptr) {
        // The wizard cannot go back past where it started.
        shown->backButton()->hide();
    }
    shown->showPage();
    shown->prepareKeyboard();
    // Preset so that a page closing without accepting counts as a user close and ends exec with 0.
    shown->setResult(QDialog::Rejected);
    const PageRunner& runner = InstalledRunner();
    return runner ? runner(*shown) : shown->exec();
}

int SetupWizard::endRun(int result) {
    _currentPage = nullptr;
    // Any action a page set is cleared on every way out but a normal end, so the owner acts only
    // on a finished run.
    if (result == 0) {
        _postSignInAction = 0;
    }
    return result;
}

int SetupWizard::exec() {
    WizardPage* shown = page(_startPage);
    if (shown == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Start page %i doesn't exist", _startPage);
        return endRun(0);
    }
    bool first = true;
    for (;;) {
        if (runPage(shown, first) != QDialog::Accepted) {
            return endRun(0);
        }
        first = false;
        bool forward = true;
        int id = -1;
        // Back wins when a page reports both requests.
        if (shown->backRequested()) {
            id = shown->prevPage();
            forward = false;
        } else if (shown->nextRequested()) {
            id = shown->nextPage();
        } else {
            TRACE_ASSERT(false);
            return endRun(0);
        }
        // The skipped page answers in the same direction: with EducationPage skipped, a Next
        // answering 9 asks the education page's own nextPage, and so on until an id that is not
        // skipped.
        while (_skippedPages.count(id) != 0) {
            WizardPage* skipped = page(id);
            if (skipped == nullptr) {
                ZYN_TRACE(TRACE_ERROR, "Next skipped page %i doesn't exist", id);
                return endRun(0);
            }
            id = forward ? skipped->nextPage() : skipped->prevPage();
        }
        // -1 means the chain is over, and only this way does exec return 1.
        if (id == -1) {
            return endRun(1);
        }
        shown = page(id);
        if (shown == nullptr) {
            ZYN_TRACE(TRACE_ERROR, "Next page %i doesn't exist", id);
            return endRun(0);
        }
    }
}
