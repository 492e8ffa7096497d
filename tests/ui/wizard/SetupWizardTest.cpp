/*
 * Tests the setup wizard's page sequencing, exit question, peer relays and page layout by giving
 * it pages built from a fixed graph. The tables below hold each page id's buttons and its Back and
 * Next targets. GraphPage follows them, except that the task page and the scan results page branch
 * on the fixture's shared Choices. A ScriptedPageRunner replays a string of N, B and C steps and
 * records the ids it visits, while ScriptedPrompts answers the exit question. Each test sets
 * choices and any skipped page before exec(), because pages read choices by reference while the
 * run is going.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "WizardTestSupport.h"
#include "base/Trace.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/UiResources.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

using uitest::ScriptedPageRunner;

// The buttons of each page, by id.
constexpr int kFlags[SetupWizard::kPageCount] = {2, 11, 3, 3, 5, 3, 3, 3, 3, 3, 3, 11, 12};
// Where Back and Next lead from each page; the task page and the scan results branch (below).
constexpr int kBack[SetupWizard::kPageCount] = {-1, 0, 1, 2, 3, 2, 8, 5, 5, 11, 5, 8, 11};
// A -1 means there is no page on that side. Next from page 4 or page 12 ends the run with result
// 1. The targets are not always neighbours: Back from 8 goes to 5, and Back from 10 also goes to
// 5.
constexpr int kNext[SetupWizard::kPageCount] = {1, 2, 5, 4, -1, 7, 11, 8, 11, 10, 12, 9, -1};

// The user's choices on the two branching pages.
struct Choices {
    // When true, Next on page 2 goes to page 3; otherwise it goes to page 5.
    bool download = false;   // the task page's download choice
    // When true, Next on page 8 goes to page 6 instead of kNext[8] = 11.
    bool playlists = false;  // the scan results page's playlist choice
};

// A page that follows the page graph and holds one line of input; Finish on the download content
// page sets the download action as the real page does.
class GraphPage : public WizardPage {
public:
    // The title is the id as text, and tests parse it back with stoi/toInt, so it must stay
    // numeric. The choices reference must outlive the page.
    GraphPage(SetupWizard* wizard, int id, const Choices& choices)
        : WizardPage(wizard, QString::number(id), kFlags[id]), _id(id), _choices(choices) {
        // Gives every page a focusable widget, so the Enter test can check where focus lands and
        // the exit test can type text that must survive.
        input = new QLineEdit(this);
        centralLayout()->addWidget(input);
    }
    int prevPage() override { return kBack[_id]; }
    // Example: page 2 returns 3 with download set, else 5. Page 8 returns 6 with playlists set,
    // else 11. All other pages read kNext.
    int nextPage() override {
        if (_id == SetupWizard::TaskPage) {
            return _choices.download ? SetupWizard::DownloadLocationPage : SetupWizard::MusicSharingPage;
        }
        if (_id == SetupWizard::ScanResultsPage && _choices.playlists) {
            return SetupWizard::PlaylistsPage;
        }
        return kNext[_id];
    }
    // Counted per visit, so a test can show that a skipped page is never entered.
    void enterPage() override { ++entered; }
    void nextButtonClicked() override {
        if (_id == SetupWizard::DownloadContentPage) {
            // Set before the base handling so the action is already in place when the run finishes
            // on this page; tests expect 3 after page 4's Next.
            wizard()->setPostSignInAction(3);
        }
        WizardPage::nextButtonClicked();
    }

    QLineEdit* input;
    int entered = 0;

private:
    int _id;
    // Refers to the fixture's member, so a change made before a wizard is built reaches every page
    // it creates.
    const Choices& _choices;
};

class SetupWizardTest : public uitest::ConfigTest {
protected:
    SetupWizardTest() { InitUiResources(); }
    // Installs nullptr, which selects the real question, so scripted or checking prompts from one
    // test do not carry into the next.
    void TearDown() override { Prompts::Install(nullptr); }

    // Pages of the graph, leaving out the given ids.
    SetupWizard::PageFactory GraphFactory(std::set<int> missing = {}) {
        // Capturing this lets every page see the fixture's current choices. An id listed in
        // missing yields nullptr, which the wizard must treat as an absent page.
        return [this, missing](SetupWizard& wizard, int id) -> WizardPage* {
            return missing.count(id) != 0 ? nullptr : new GraphPage(&wizard, id, choices);
        };
    }
    // The cast assumes a GraphPage, so it is valid only for wizards built with GraphFactory.
    static GraphPage* Page(SetupWizard& wizard, int id) { return static_cast<GraphPage*>(wizard.page(id)); }

    Choices choices;
    // Used by single-run tests; the looping tests build a fresh runner per case so that scripts
    // and visits never mix.
    ScriptedPageRunner runner;
};

TEST_F(SetupWizardTest, WalksTheRoadsOfThePageGraph) {
    struct Case {
        const char* name;
        int start;
        Choices choices;
        bool skipTask;
        std::string script;
        std::vector<int> visited;
        // exec()'s value: 1 when Next leaves a page whose next is -1, 0 when the run is closed.
        int result;
        // Expected postSignInAction; only Next on page 4 makes it 3.
        int action;
    };
    const Case cases[] = {
        {"upload road", 0, {}, false, "NNNNNNNNNN", {0, 1, 2, 5, 7, 8, 11, 9, 10, 12}, 1, 0},
        {"upload road with playlists",
         0,
         {false, true},
         false,
         "NNNNNNNNNNN",
         {0, 1, 2, 5, 7, 8, 6, 11, 9, 10, 12},
         1,
         0},
        {"download road", 0, {true, false}, false, "NNNNN", {0, 1, 2, 3, 4}, 1, 3},
        {"back along the download road", 0, {true, false}, false, "NNNNBBNNN", {0, 1, 2, 3, 4, 3, 2, 3, 4}, 1, 3},
        {"back through the upload road", 0, {false, true}, false, "NNNNNNBBN", {0, 1, 2, 5, 7, 8, 6, 8, 5, 7}, 0, 0},
        {"uploading page goes back to the music source", 5, {}, false, "NNNNNBN", {5, 7, 8, 11, 9, 10, 5, 7}, 0, 0},
        {"task page skipped forward", 0, {}, true, "NNB", {0, 1, 5, 1}, 0, 0},
        {"task page skipped backward", 1, {}, true, "NBN", {1, 5, 1, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPageRunner scripted;
        scripted.play(c.script);
        choices = c.choices;
        SetupWizard wizard(nullptr, c.start, GraphFactory());
        // A skipped page 2 passes moves on to its neighbour: forward 1 → 5 through the task page's
        // choice, backward 5 → kBack[2] = 1.
        if (c.skipTask) {
            wizard.skipPage(SetupWizard::TaskPage);
        }
        // A run that does not end by itself is closed by the exit question's OK.
        auto prompts = uitest::ScriptedPrompts::Install();
        // Always queued, but only runs that end by closing consume it.
        prompts->answers.push_back(QMessageBox::Ok);
        if (c.result == 0) {
            // Appended after the script. Example, "back through the upload road": 0,1,2,5,7,8,6,
            // then B → 8, B → 5, N → 7, then Close, giving 0.
            scripted.then(ScriptedPageRunner::Close());
        }
        EXPECT_EQ(wizard.exec(), c.result);
        EXPECT_EQ(scripted.visited(), c.visited);
        EXPECT_TRUE(scripted.finished());
        EXPECT_EQ(wizard.postSignInAction(), c.action);
        EXPECT_EQ(wizard.currentPage(), nullptr);
        // enterPage must fire once per visit. "back along the download road" visits 2 twice, and
        // the skipped cases never visit it.
        EXPECT_EQ(Page(wizard, SetupWizard::TaskPage)->entered, std::count(c.visited.begin(), c.visited.end(), 2));
    }
}

TEST_F(SetupWizardTest, OnlyTheStartPagesBackButtonIsHidden) {
    // Page 5 has a Back target (kBack[5] = 2), but as the start page its Back must be hidden.
    SetupWizard wizard(nullptr, SetupWizard::MusicSharingPage, GraphFactory());
    std::vector<bool> backHidden;
    auto record = [&backHidden](WizardPage& page) { backHidden.push_back(page.backButton()->isHidden()); };
    // Records at 5, at 10 after five Nexts, and at 5 again after B, since kBack[10] = 5.
    runner.then(record).play("NNNNN").then(record).play("B").then(record).play("N");
    // Ends the run without an exit question, so no prompt answer is needed.
    runner.then([](WizardPage& page) { page.closeWithoutQuestion(); });
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(runner.visited(), (std::vector<int>{5, 7, 8, 11, 9, 10, 5, 7}));
    EXPECT_EQ(backHidden, (std::vector<bool>{true, false, true}));  // start, uploading page, start again
}

// Enter where the keyboard is: the page's focused widget, as a user's key press arrives.
void PressEnter(WizardPage& page) {
    // Falls back to the page itself when nothing inside has focus.
    QWidget* target = page.focusWidget() != nullptr ? page.focusWidget() : &page;
    QTest::keyClick(target, Qt::Key_Return);
}

TEST_F(SetupWizardTest, EnterMovesForwardAfterBackWasClickedOnEveryPage) {
    // Every page that has a Back button, reached from the page before it.
    struct Case {
        int page;
        Choices choices;
    };
    // Pages 3 and 4 are reachable only with the download choice, and page 6 only with the playlist
    // choice.
    const Case cases[] = {{1, {}},
                          {2, {}},
                          {3, {true, false}},
                          {4, {true, false}},
                          {5, {}},
                          {6, {false, true}},
                          {7, {}},
                          {8, {}},
                          {9, {}},
                          {10, {}},
                          {11, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        choices = c.choices;
        // Starting one step behind means the page is first reached by Next. Example: page 6 starts
        // at 8 with playlists set.
        SetupWizard wizard(nullptr, kBack[c.page], GraphFactory());
        ScriptedPageRunner scripted;
        // 0: Enter up to the page, whose Back the mouse clicks (which takes the focus); 1: Enter
        // until the page is back; 2: Enter on it again; the page after it is closed.
        int phase = 0;
        int after = -1;
        auto step = [&](WizardPage& page) {
            const int id = std::stoi(page.title().toStdString());
            if (phase == 0 && id == c.page) {
                EXPECT_TRUE(page.nextButton()->isDefault());
                // The mouse focus reason mimics a real click taking focus. Re-entering the page
                // must then give focus back to the input and leave Next, not Back, as the default.
                page.backButton()->setFocus(Qt::MouseFocusReason);
                page.backButton()->click();
                phase = 1;
            } else if (phase == 1 && id == c.page) {
                EXPECT_EQ(page.focusWidget(), static_cast<GraphPage&>(page).input) << "the first input has the focus";
                EXPECT_TRUE(page.nextButton()->isDefault());
                EXPECT_FALSE(page.backButton()->isDefault());
                PressEnter(page);
                phase = 2;
            } else if (phase == 2) {
                // The first page after the repeated Enter is recorded and closed, so the run ends
                // there.
                after = id;
                page.closeWithoutQuestion();
            } else {
                PressEnter(page);
            }
        };
        // Thirty steps is more than any case needs; the longest, page 10 from 5, takes about
        // thirteen.
        for (int i = 0; i < 30; ++i) {
            scripted.then(step);
        }
        wizard.exec();
        EXPECT_EQ(phase, 2);
        // The page's own nextPage, e.g. 11 for page 8 without playlists.
        EXPECT_EQ(after, Page(wizard, c.page)->nextPage()) << "Enter left the page forward";
    }
}

TEST_F(SetupWizardTest, TheEducationPageIsSkippedWithoutATray) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray);
        // Without a tray, page 9 is passed over (11 → 10), and the fourth N goes unused.
        AppUtils::SetSystemTrayProbe([tray] { return tray; });
        ScriptedPageRunner scripted;
        scripted.play("NNNN");
        SetupWizard wizard(nullptr, SetupWizard::SyncPage, GraphFactory());
        EXPECT_EQ(wizard.exec(), 1);
        EXPECT_EQ(scripted.visited(), tray ? (std::vector<int>{11, 9, 10, 12}) : (std::vector<int>{11, 10, 12}));
    }
    // Restores a tray for the tests that follow.
    AppUtils::SetSystemTrayProbe([] { return true; });
}

TEST_F(SetupWizardTest, ExitQuestionOkEndsTheRunAndCancelKeepsThePage) {
    auto prompts = uitest::ScriptedPrompts::Install();
    // Answers are consumed in order: Cancel keeps page 1, then Ok ends the run.
    prompts->answers = {QMessageBox::Cancel, QMessageBox::Ok};
    SetupWizard wizard(nullptr, SetupWizard::IntroPage, GraphFactory());
    // A nonzero action shows that exiting resets it to 0.
    wizard.setPostSignInAction(2);
    runner.play("N");
    runner.then([](WizardPage& page) { static_cast<GraphPage&>(page).input->setText("typed"); });
    runner.play("C");  // Cancel: the page stays with what was typed
    runner.then([](WizardPage& page) {
        EXPECT_TRUE(page.isVisible());
        EXPECT_EQ(static_cast<GraphPage&>(page).input->text(), "typed");
    });
    runner.play("C");  // OK
    EXPECT_EQ(wizard.exec(), 0);
    // No second 1: after Cancel the page stays up rather than being entered again.
    EXPECT_EQ(runner.visited(), (std::vector<int>{0, 1}));
    EXPECT_EQ(wizard.postSignInAction(), 0);
    // Each of the two closes asked once.
    ASSERT_EQ(prompts->boxTexts.size(), 2u);
    EXPECT_EQ(prompts->boxTexts[0], "Do you really want to exit?");
    EXPECT_EQ(prompts->boxTitles[0], DisplayNames::ApplicationName());
    // What was typed survives the page's closing too.
    EXPECT_EQ(Page(wizard, SetupWizard::ClientLoginPage)->input->text(), "typed");
}

TEST_F(SetupWizardTest, ExitQuestionBoxAsksWithCancelAsDefault) {
    struct BoxCheck : Prompts {
        // Checks how the box is set up instead of answering from a script, and returns Ok so that
        // one question ends the run.
        int execMessageBox(QMessageBox& box) override {
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Cancel));
            EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Cancel));
            ++asked;
            return QMessageBox::Ok;
        }
        QString chooseDirectory(QWidget*, const QString&, const QString&) override { return {}; }
        int asked = 0;
    };
    auto check = std::make_unique<BoxCheck>();
    // The raw pointer is taken before ownership moves into Install, and stays usable until
    // TearDown installs nullptr.
    BoxCheck* checkPtr = check.get();
    Prompts::Install(std::move(check));
    SetupWizard wizard(nullptr, SetupWizard::IntroPage, GraphFactory());
    runner.play("C");
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(checkPtr->asked, 1);
}

TEST_F(SetupWizardTest, StartOutsideThePagesStartsAtTheIntroduction) {
    // 13 is one past the last id and -1 is below the first. Each logs one failed assertion and
    // falls back to IntroPage.
    for (int start : {13, -1}) {
        log.Clear();
        SetupWizard wizard(nullptr, start, GraphFactory());
        EXPECT_EQ(log.AssertionCount("false"), 1u) << start;
        EXPECT_EQ(wizard.startPage(), SetupWizard::IntroPage);
    }
    SetupWizard wizard(nullptr, 12, GraphFactory());
    EXPECT_EQ(log.AssertionCount("false"), 1u);  // the one of the last start outside
    EXPECT_EQ(wizard.startPage(), SetupWizard::FinalPage);
}

TEST_F(SetupWizardTest, MissingPagesEndTheRunWithAnError) {
    struct Case {
        std::set<int> missing;
        int start;
        bool skipTask;
        std::string script;
        const char* error;
    };
    // The third case needs the skip: from 1, Next targets page 2, which is both skipped and
    // absent.
    const Case cases[] = {
        {{0}, 0, false, "", "Start page 0 doesn't exist"},
        {{2}, 0, false, "NN", "Next page 2 doesn't exist"},
        {{2}, 1, true, "N", "Next skipped page 2 doesn't exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        log.Clear();
        ScriptedPageRunner scripted;
        scripted.play(c.script);
        SetupWizard wizard(nullptr, c.start, GraphFactory(c.missing));
        // A nonzero action shows that the error resets it to 0.
        wizard.setPostSignInAction(1);
        if (c.skipTask) {
            wizard.skipPage(SetupWizard::TaskPage);
        }
        EXPECT_EQ(wizard.exec(), 0);
        EXPECT_EQ(log.Count(TRACE_ERROR, c.error), 1u) << log.Dump();
        EXPECT_EQ(wizard.postSignInAction(), 0);
        // The script runs out before the error ends the run; the first case's script is empty
        // because the run ends before any page.
        EXPECT_TRUE(scripted.finished());
    }
}

TEST_F(SetupWizardTest, RelaysThePeerRequestsOfTheDownloadAndUploadingPages) {
    SetupWizard wizard(nullptr, SetupWizard::IntroPage, GraphFactory());
    QSignalSpy starts(&wizard, &SetupWizard::startPeer);
    QSignalSpy stops(&wizard, &SetupWizard::stopPeer);
    emit wizard.page(SetupWizard::DownloadContentPage)->startPeer();
    emit wizard.page(SetupWizard::UploadingPage)->startPeer();
    emit wizard.page(SetupWizard::UploadingPage)->stopPeer(true);
    emit wizard.page(SetupWizard::DownloadContentPage)->stopPeer(false);  // not a request of that page
    emit wizard.page(SetupWizard::MusicSharingPage)->startPeer();         // nor of this one
    EXPECT_EQ(starts.count(), 2);
    ASSERT_EQ(stops.count(), 1);
    // The stop request's argument is carried through unchanged.
    EXPECT_EQ(stops.at(0).at(0).toBool(), true);
}

TEST_F(SetupWizardTest, CancelClosesThePageWithoutAsking) {
    auto prompts = uitest::ScriptedPrompts::Install();
    SetupWizard wizard(nullptr, SetupWizard::IntroPage, GraphFactory());
    // With no run going, cancel has no effect, and the later run still starts at 0.
    wizard.cancel();  // nothing running: nothing happens
    runner.play("N").then([&wizard](WizardPage&) { wizard.cancel(); });
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_TRUE(prompts->boxTexts.empty());
    EXPECT_EQ(runner.visited(), (std::vector<int>{0, 1}));
}

// A shutdown (a log-off, an update) while the page's exit question runs its own loop ends the page
// and the question with it: nobody is left to answer it.
TEST_F(SetupWizardTest, CancelWhileTheExitQuestionIsOpenClosesItToo) {
    Prompts::Install(nullptr);  // the real question, with its own event loop
    SetupWizard wizard(nullptr, SetupWizard::IntroPage, GraphFactory());
    QObject guard;  // ends the timers below with the test
    bool asked = false;
    // On page 0, a zero timer is queued, then reject() opens the exit question, whose own event
    // loop runs that timer.
    runner.then([&](WizardPage& page) {
        QTimer::singleShot(0, &guard, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Records that the modal widget at that moment was the exit question.
            asked = question != nullptr && question->text() == "Do you really want to exit?";
            // Must end the question and the page together: the run returns 0 having visited only
            // page 0.
            wizard.cancel();
            // Had the question stayed open, nobody would end it: the test does, and fails.
            QTimer::singleShot(0, &guard, [] {
                if (QWidget* open = QApplication::activeModalWidget()) {
                    ADD_FAILURE() << "the question is still open";
                    open->close();
                }
            });
        });
        page.reject();
    });
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_TRUE(asked);
    EXPECT_EQ(runner.visited(), (std::vector<int>{0}));
}

TEST_F(SetupWizardTest, EveryPageHasTheFrameAndButtonsOfItsKind) {
    // Without a factory, the wizard builds its own pages, and every id must have one.
    SetupWizard wizard(nullptr, SetupWizard::IntroPage);
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        SCOPED_TRACE(id);
        WizardPage* page = wizard.page(id);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->minimumSize(), QSize(500, 450));
        EXPECT_EQ(page->maximumSize(), QSize(500, 450));
        EXPECT_EQ(page->windowTitle(), DisplayNames::ApplicationName());
        EXPECT_TRUE(page->isModal());
        // Top-level windows, yet they are still deleted with the wizard (see the deletion test).
        EXPECT_EQ(page->parent(), nullptr);
        EXPECT_FALSE(page->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        EXPECT_TRUE(page->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        auto* banner = page->findChild<QLabel*>("ui_topWidget");
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->minimumSize(), QSize(500, 72));
        EXPECT_EQ(banner->maximumSize(), QSize(500, 72));
        EXPECT_FALSE(banner->pixmap().isNull());
        EXPECT_EQ(page->findChild<QLabel*>("ui_titleText")->font().pointSize(), 15);
        EXPECT_NE(page->findChild<QVBoxLayout*>("ui_centralLayout"), nullptr);

        const int flags = kFlags[id];
        // kFlags decides which optional buttons exist; Next must exist on every page.
        EXPECT_EQ(page->backButton() != nullptr, (flags & WizardPage::BackButton) != 0);
        EXPECT_EQ(page->bonusButton() != nullptr, (flags & WizardPage::BonusButton) != 0);
        ASSERT_NE(page->nextButton(), nullptr);
        EXPECT_TRUE(page->nextButton()->isDefault());
        std::vector<QAbstractButton*> expected;
        // Expected order is Back, bonus, Next, leaving out absent buttons; the button box must
        // list them the same way.
        for (QPushButton* button : {page->backButton(), page->bonusButton(), page->nextButton()}) {
            if (button != nullptr) {
                expected.push_back(button);
            }
        }
        const QList<QAbstractButton*> inBox = page->findChild<QDialogButtonBox*>("ui_wizardButtonBox")->buttons();
        EXPECT_EQ(std::vector<QAbstractButton*>(inBox.begin(), inBox.end()), expected);
        // Among the buttons, Tab goes as the row reads: Back, bonus, next.
        std::vector<QWidget*> tabOrder;
        QWidget* widget = expected.front();
        // Walks the circular focus chain from the first button back to it, keeping only the
        // buttons, so only their relative order counts.
        do {
            if (std::find(expected.begin(), expected.end(), widget) != expected.end()) {
                tabOrder.push_back(widget);
            }
            widget = widget->nextInFocusChain();
        } while (widget != expected.front());
        EXPECT_EQ(tabOrder, std::vector<QWidget*>(expected.begin(), expected.end()));
    }
    // Stand-ins of pages yet to come keep their place in the graph.
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        // These two branch on choices, so the tables do not fix their Next.
        if (id != SetupWizard::TaskPage && id != SetupWizard::ScanResultsPage) {
            EXPECT_EQ(wizard.page(id)->prevPage(), kBack[id]) << id;
            EXPECT_EQ(wizard.page(id)->nextPage(), kNext[id]) << id;
        }
    }
}

TEST_F(SetupWizardTest, NextAndFinishTexts) {
    SetupWizard wizard(nullptr, SetupWizard::IntroPage, GraphFactory());
    EXPECT_EQ(wizard.page(SetupWizard::IntroPage)->nextButton()->text(), "Next");
    EXPECT_EQ(wizard.page(SetupWizard::DownloadContentPage)->nextButton()->text(), "Finish");
    EXPECT_EQ(wizard.page(SetupWizard::FinalPage)->nextButton()->text(), "Finish");
    EXPECT_EQ(wizard.page(SetupWizard::SyncPage)->backButton()->text(), "Back");
    EXPECT_EQ(wizard.page(SetupWizard::SyncPage)->bonusButton()->text(), "");
}

TEST_F(SetupWizardTest, DeletingTheWizardDeletesItsPages) {
    auto wizard = std::make_unique<SetupWizard>(nullptr, SetupWizard::IntroPage, GraphFactory());
    // The page has no QObject parent, so this signal shows the wizard itself deletes it.
    QSignalSpy destroyed(wizard->page(SetupWizard::FinalPage), &QObject::destroyed);
    wizard.reset();
    EXPECT_EQ(destroyed.count(), 1);
}

// The program's runner: each page runs in its own modal loop, which a single-shot click ends.
TEST_F(SetupWizardTest, RunsRealModalPages) {
    // nullptr selects the program's runner, which runs each page in a real modal loop instead of
    // the scripted one.
    SetupWizard::InstallPageRunner(nullptr);
    SetupWizard wizard(nullptr, SetupWizard::DownloadLocationPage, GraphFactory());
    std::vector<int> shown;
    // Re-queues itself every turn, clicking Next only on a visible page, so it also waits out the
    // moment between one page closing and the next showing.
    std::function<void()> clickNext = [&wizard, &shown, &clickNext] {
        WizardPage* page = wizard.currentPage();
        // No current page means the run has ended, so rescheduling stops here.
        if (page == nullptr) {
            return;
        }
        if (page->isVisible()) {
            shown.push_back(page->title().toInt());
            page->nextButton()->click();
        }
        QTimer::singleShot(0, &wizard, clickNext);  // for the page that follows; dropped with the wizard
    };
    // Must be queued before exec(), which blocks inside the first page's modal loop.
    QTimer::singleShot(0, &wizard, clickNext);
    EXPECT_EQ(wizard.exec(), 1);
    // kNext[3] = 4, and Finish on 4 sets action 3 and ends the run with 1.
    EXPECT_EQ(shown, (std::vector<int>{3, 4}));
    EXPECT_EQ(wizard.postSignInAction(), 3);
}

}  // namespace
