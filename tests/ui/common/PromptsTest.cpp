#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

#include "ui/common/FocusReturn.h"
#include "ui/common/Prompts.h"

namespace {

// The real prompts, run offscreen: each is closed from the event loop as soon as it is the active
// modal window, as a person would close it.
class PromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prompts::Install(nullptr);
        auto* layout = new QVBoxLayout(&dialog);
        button = new QPushButton("Add folder", &dialog);
        edit = new QLineEdit(&dialog);
        layout->addWidget(edit);
        layout->addWidget(button);
        dialog.show();
        dialog.activateWindow();
        button->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        ASSERT_EQ(button, QApplication::focusWidget());
    }

    // Closes the modal prompt once it is up (`close` is given it); fails the test when none comes.
    void CloseWhenOpen(std::function<void(QWidget*)> close) {
        auto* timer = new QTimer(&dialog);
        timer->setInterval(10);
        auto tries = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, close] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible()) {
                timer->stop();
                // The prompt took the keyboard, as it does on screen.
                modal->activateWindow();
                QWidget* inside = modal->focusWidget() != nullptr ? modal->focusWidget() : modal;
                inside->setFocus();
                close(modal);
                timer->deleteLater();
            } else if (++*tries > 2000) {
                timer->stop();
                ADD_FAILURE() << "no prompt opened";
            }
        });
        timer->start();
    }

    void ExpectKeyboardBack() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == &dialog; }, 5000))
            << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                                           : "none");
        EXPECT_EQ(button, QApplication::focusWidget());
        EXPECT_TRUE(button->hasFocus());
    }

    QDialog dialog;
    QPointer<QPushButton> button;
    QPointer<QLineEdit> edit;
};

TEST_F(PromptsTest, TheFolderChooserGivesTheKeyboardBackToItsWindow) {
    CloseWhenOpen([](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr) << modal->metaObject()->className();
        chooser->reject();
    });
    EXPECT_TRUE(Prompts::Current().chooseDirectory(&dialog, "Select a folder to add", QDir::tempPath()).isEmpty());
    ExpectKeyboardBack();
}

TEST_F(PromptsTest, AMessageBoxGivesTheKeyboardBackToItsWindow) {
    CloseWhenOpen([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        box->button(QMessageBox::Ok)->click();
    });
    QMessageBox box(QMessageBox::Information, "Tunepost", "Done", QMessageBox::Ok, &dialog);
    EXPECT_EQ(QMessageBox::Ok, Prompts::Current().execMessageBox(box));
    ExpectKeyboardBack();
}

// A prompt shown without a nested loop gives the keyboard back when the program hides it while it
// has the keyboard; hidden while the person works in another window, it takes nothing from there.
TEST_F(PromptsTest, APromptWithoutANestedLoopGivesTheKeyboardBackOnlyWhenItHasIt) {
    for (const bool promptHasTheKeyboard : {true, false}) {
        SCOPED_TRACE(promptHasTheKeyboard ? "the prompt has the keyboard" : "another window has it");
        ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == &dialog; }, 2000));
        button->setFocus();
        QDialog prompt;
        FocusReturn::WhenClosed(&prompt);
        prompt.show();
        QDialog other;
        QWidget* active = &prompt;
        if (!promptHasTheKeyboard) {
            other.show();
            active = &other;
        }
        active->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([active] { return QApplication::activeWindow() == active; }, 2000));
        prompt.hide();
        QTest::qWait(50);
        EXPECT_EQ(QApplication::activeWindow(), promptHasTheKeyboard ? static_cast<QWidget*>(&dialog) : &other);
        if (promptHasTheKeyboard) {
            EXPECT_EQ(button, QApplication::focusWidget());
        }
        other.hide();
        dialog.activateWindow();
    }
}

}  // namespace
