/*
 * Tests of the sign-in dialog. Each test builds a LoginDlgClientLogin on a fixture that has
 * already stored an account. Pending queued events are delivered so the dialog shows itself, then
 * the test clicks or types and hands sign-in results in through Answer. Checks cover the fixture's
 * request count, the stacked page shown, the button labels and their enabled state, where the
 * keyboard focus sits, and the stays-on-top flag of the native window. The dialog shows itself
 * only after queued events are delivered, so most tests call DeliverQueued before checking
 * anything that needs a visible window.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "LoginTestSupport.h"
#include "ui/common/TrayMenuButton.h"
#include "ui/signin/DisconnectDlg.h"
#include "ui/signin/LoginDlgClientLogin.h"
#include "ui/signin/LoginWidgetClientLogin.h"

namespace {

using Result = AccountSessionSignals::LoginResult;

// Every test starts with an address and a password stored together, which is complete input: Sign
// in is enabled from the start and a click sends a request at once.
class LoginDlgTest : public uitest::LoginTest {
protected:
    LoginDlgTest() { StoreAccount("judy@example.org", "secret"); }

    // Widgets are found by their object names, so renaming one in the form breaks these lookups.
    static QPushButton* Button(LoginDlgClientLogin& dialog, QDialogButtonBox::StandardButton which) {
        return dialog.findChild<QDialogButtonBox*>("ui_buttonBox")->button(which);
    }
    // Names the current page of the stacked widget, for example "ui_spinnerPage" while an attempt
    // runs or "ui_loginPage" for the form.
    static QString Page(LoginDlgClientLogin& dialog) {
        return dialog.findChild<QStackedWidget*>("ui_stackedWidget")->currentWidget()->objectName();
    }
};

// Attaching twice returns the same button, and it stays out of the button box, so the box's own
// layout and its hidden Apply button are left alone.
TEST_F(LoginDlgTest, TheTrayMenuButtonSitsLeftOfTheRowAndTheSpareButtonStaysHiddenOnceShown) {
    LoginDlgClientLogin dialog;
    QMenu menu;
    QPushButton* button = TrayMenuButton::Attach(&dialog, &menu);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(TrayMenuButton::Attach(&dialog, &menu), button) << "once";
    EXPECT_EQ(button->menu(), &menu);
    EXPECT_FALSE(dialog.findChild<QDialogButtonBox*>("ui_buttonBox")->buttons().contains(button));

    uitest::DeliverQueued();
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* apply = Button(dialog, QDialogButtonBox::Apply);
    EXPECT_FALSE(apply->isVisible());
    EXPECT_TRUE(button->isVisible());
    // The row, the Menu button at its left, inside the fixed-size dialog.
    const QRect menuRect(button->mapTo(&dialog, QPoint(0, 0)), button->size());
    for (QPushButton* other : {Button(dialog, QDialogButtonBox::Ok), Button(dialog, QDialogButtonBox::Cancel)}) {
        ASSERT_TRUE(other->isVisible()) << other->text().toStdString();
        const QRect rect(other->mapTo(&dialog, QPoint(0, 0)), other->size());
        EXPECT_LT(menuRect.right(), rect.left()) << other->text().toStdString();
        EXPECT_TRUE(dialog.rect().contains(rect)) << other->text().toStdString();
    }
    EXPECT_TRUE(dialog.rect().contains(menuRect));

    // A panel's spare button still shows and hides as before.
    apply->show();
    uitest::DeliverQueued();
    EXPECT_TRUE(apply->isVisible());
    EXPECT_TRUE(button->isVisible());
    apply->hide();
    uitest::DeliverQueued();
    EXPECT_FALSE(apply->isVisible());
}

TEST_F(LoginDlgTest, IsAFixedToolWindowOnTopWithQuitAndSignIn) {
    LoginDlgClientLogin dialog;
    EXPECT_EQ(QString("Quit"), Button(dialog, QDialogButtonBox::Cancel)->text());
    EXPECT_EQ(QString("Sign in"), Button(dialog, QDialogButtonBox::Ok)->text());
    EXPECT_TRUE(Button(dialog, QDialogButtonBox::Ok)->isEnabled()) << "a stored account is complete input";
    EXPECT_TRUE(Button(dialog, QDialogButtonBox::Apply)->isHidden());
    // The title is a single space, not empty.
    EXPECT_EQ(QString(" "), dialog.windowTitle());

    // A Tool window with no close button, so Quit is the way out; equal minimum, maximum and size
    // hint make the size fixed.
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_EQ(Qt::Tool, flags & Qt::WindowType_Mask);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.sizeHint(), dialog.minimumSize());

    EXPECT_EQ(QString("Tunepost"), dialog.findChild<QLabel*>("ui_appNameText")->text());
    EXPECT_EQ(18, dialog.findChild<QLabel*>("ui_appNameText")->font().pointSize());
    EXPECT_FALSE(dialog.findChild<QLabel*>("ui_topWidget")->pixmap().isNull());

    QSignalSpy rejected(&dialog, &QDialog::rejected);
    uitest::DeliverQueued();
    // Quit rejects the dialog and sends no sign-in request.
    Button(dialog, QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(1, rejected.count());
    EXPECT_EQ(0, requests.Count());
}

TEST_F(LoginDlgTest, ShowsItselfCentredOnce) {
    LoginDlgClientLogin dialog;
    EXPECT_FALSE(dialog.isVisible());
    uitest::DeliverQueued();
    ASSERT_TRUE(dialog.isVisible());
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The frame centre may be up to 2 pixels from the screen centre, which allows for rounding
    // when the size is odd.
    EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 2);

    dialog.move(dialog.pos() + QPoint(40, 30));
    const QPoint moved = dialog.pos();
    // Asking to show an already visible dialog keeps the position the user gave it rather than
    // centring it again.
    dialog.showDialog();
    EXPECT_EQ(moved, dialog.pos()) << "a visible dialog stays where it is";
}

TEST_F(LoginDlgTest, RetryBringsTheFormBackAndStartsExactlyOneAttempt) {
    LoginDlgClientLogin dialog;
    QPushButton* ok = Button(dialog, QDialogButtonBox::Ok);
    QPushButton* apply = Button(dialog, QDialogButtonBox::Apply);

    // Relabelling the buttons again and again never doubles what a click does.
    dialog.resetButtons();
    dialog.resetButtons();
    ok->click();
    EXPECT_EQ(1, requests.Count());
    EXPECT_EQ(QString("ui_spinnerPage"), Page(dialog));
    EXPECT_FALSE(ok->isEnabled());

    // A panel that takes the extra button over, then the retry.
    Answer(Result::LOGIN_NOT_ON_SERVICE);
    EXPECT_EQ(QString("Retry"), ok->text());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(apply->isHidden());
    ok->click();
    EXPECT_EQ(1, requests.Count()) << "Retry only goes back to the form";
    EXPECT_EQ(QString("Sign in"), ok->text());
    EXPECT_EQ(QString("ui_loginPage"), Page(dialog));
    EXPECT_TRUE(apply->isHidden());
    // After Retry, Apply is hidden and a click on it opens nothing, so the panel's action no
    // longer hangs on it.
    apply->click();
    EXPECT_TRUE(opened.empty()) << "the panel's action is gone from the extra button";

    ok->click();
    EXPECT_EQ(2, requests.Count()) << "one more attempt, not two";

    // A second round through a panel and back behaves the same.
    Answer(Result::LOGIN_BAD_CREDENTIALS);
    ok->click();
    ok->click();
    EXPECT_EQ(3, requests.Count());

    // Typing after the retry drives the button again.
    Answer(Result::LOGIN_BAD_CREDENTIALS);
    ok->click();
    auto* password = dialog.findChild<QLineEdit*>("ui_accountPassword");
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());
}

// The dialog opens with the keyboard in the first field left to fill: the e-mail address when
// none is stored, else the password when none is stored with it (typing goes where it is needed,
// not into the address it already knows).
TEST_F(LoginDlgTest, TheKeyboardStartsInTheFirstFieldLeftToFill) {
    // Each case gives a stored address and password and the object name of the field that should
    // have the keyboard.
    for (const auto& each : uitest::kFirstFieldCases) {
        SCOPED_TRACE(std::string(each.name) + " / " + each.password);
        StoreAccount(each.name, each.password);
        LoginDlgClientLogin dialog;
        uitest::DeliverQueued();
        // The window must really be active before focusWidget means anything.
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), each.field);
    }
}

// The stored password failed (it was changed elsewhere): after Retry the keyboard is in the
// password field with its text selected, so the new password replaces it and Enter sends that one.
TEST_F(LoginDlgTest, AfterRetryTypingReplacesThePasswordAndEnterSendsIt) {
    LoginDlgClientLogin dialog;
    uitest::DeliverQueued();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QPushButton* ok = Button(dialog, QDialogButtonBox::Ok);
    auto* password = dialog.findChild<QLineEdit*>("ui_accountPassword");
    QTest::mouseClick(ok, Qt::LeftButton);
    Answer(Result::LOGIN_BAD_CREDENTIALS);
    ASSERT_EQ(QString("Retry"), ok->text());
    EXPECT_EQ(QApplication::focusWidget(), ok) << "Enter retries";
    QTest::mouseClick(ok, Qt::LeftButton);

    EXPECT_EQ(QApplication::focusWidget(), password);
    // The password field holds the placeholder text, all of it selected, so the first key typed
    // replaces it.
    EXPECT_EQ(password->selectedText(), LoginWidgetClientLogin::PlaceholderPassword());
    QTest::keyClicks(QApplication::focusWidget(), "new secret");
    EXPECT_EQ(password->text(), "new secret");
    // The typed text contains a space; a space pressed on a focused button would count as a click
    // and add a request.
    EXPECT_EQ(1, requests.Count()) << "a space typed there is no click of Sign in";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(2, requests.Count());
    EXPECT_EQ(StoredPassword(), "new secret");

    // The same after a panel that took the extra button over.
    Answer(Result::LOGIN_TOO_MANY_MACHINES);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), password);
    EXPECT_EQ(password->selectedText(), "new secret");
}

// Another window of the program that is shown (a question, the troubleshooter, Options) is never
// hidden under the dialog, which stays on top otherwise; menus do not count.
TEST_F(LoginDlgTest, AnotherWindowOfTheProgramIsNotHiddenUnderTheDialog) {
    LoginDlgClientLogin dialog;
    uitest::DeliverQueued();
    ASSERT_NE(nullptr, dialog.windowHandle());
    // The flag is read from the native window handle, which is where the dialog changes it at run
    // time.
    const auto onTop = [&dialog] { return dialog.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    EXPECT_TRUE(onTop());
    {
        QDialog question;
        // An application-modal question drops the flag so the question can appear above the
        // dialog.
        question.setWindowModality(Qt::ApplicationModal);
        question.open();
        uitest::DeliverQueued();
        EXPECT_FALSE(onTop());
        question.close();
        uitest::DeliverQueued();
    }
    EXPECT_TRUE(onTop());
    EXPECT_TRUE(dialog.isVisible());
    {
        QDialog other(nullptr, Qt::Window);
        other.show();
        uitest::DeliverQueued();
        EXPECT_FALSE(onTop()) << "a window that is not modal";
        // A minimised window covers nothing, so the dialog goes back on top; restoring it drops
        // the flag again.
        other.showMinimized();
        uitest::DeliverQueued();
        EXPECT_TRUE(onTop()) << "minimised, it covers nothing";
        other.showNormal();
        uitest::DeliverQueued();
        EXPECT_FALSE(onTop());
    }
    // The other window was destroyed at the end of its scope; once events are delivered the flag
    // returns.
    uitest::DeliverQueued();
    EXPECT_TRUE(onTop()) << "gone";
    QMenu menu;
    menu.addAction("Help");
    // A popup menu does not count as another window and leaves the flag set.
    menu.popup(dialog.geometry().center());
    uitest::DeliverQueued();
    EXPECT_TRUE(onTop()) << "a menu";
    menu.close();

    // Shown again while another window is modal, it stays below that one.
    dialog.hide();
    QDialog question;
    question.setWindowModality(Qt::ApplicationModal);
    question.open();
    dialog.show();
    uitest::DeliverQueued();
    EXPECT_FALSE(dialog.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(LoginDlgTest, ASuccessfulSignInAcceptsTheDialog) {
    LoginDlgClientLogin dialog;
    QSignalSpy complete(dialog.loginWidget(), &LoginWidgetClientLogin::loginComplete);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    Button(dialog, QDialogButtonBox::Ok)->click();
    // One successful result gives exactly one loginComplete from the widget and accepts the dialog
    // once.
    Answer(Result::LOGIN_OK);
    EXPECT_EQ(1, complete.count());
    EXPECT_EQ(1, accepted.count());
    EXPECT_EQ(QDialog::Accepted, dialog.result());
}

}  // namespace
