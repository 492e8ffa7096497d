/*
 * Tests how LoginWidgetClientLogin reacts to each login result the session reports. The fixture
 * stores an account, and each test feeds a result through Answer, then reads the stacked widget's
 * current page and the DisconnectDlg panel it shows: the title, the body, the link targets, and
 * the sign-in and extra buttons. A test that checks the buttons must call Wait before any result
 * arrives, because Wait hands the buttons to the widget and starts the attempt so the spinner page
 * is up.
 */
#include <QPushButton>
#include <QStackedWidget>
#include <QUrlQuery>

#include <string>

#include <gtest/gtest.h>

#include "LoginTestSupport.h"
#include "base/Trace.h"
#include "ui/signin/DisconnectDlg.h"
#include "ui/signin/LoginWidgetClientLogin.h"

namespace {

using Result = AccountSessionSignals::LoginResult;

class LoginPanelsTest : public uitest::LoginTest {
protected:
    // Reads the page by the stacked widget's object name; if no child is called ui_stackedWidget,
    // the dereference fails.
    QWidget* CurrentPage(LoginWidgetClientLogin& widget) {
        return widget.findChild<QStackedWidget*>("ui_stackedWidget")->currentWidget();
    }
    // The widget waiting for the session's answer, with the buttons a dialog would hand it.
    void Wait(LoginWidgetClientLogin& widget) {
        // The buttons are handed over before startLogin, so the widget can disable sign-in while
        // it waits and reuse both buttons on the panel that follows.
        widget.setSignInButton(&signIn);
        widget.setExtraButton(&extra);
        // The extra button starts hidden, so a panel that uses it has to show it, and a panel that
        // leaves it alone keeps it hidden.
        extra.hide();
        widget.startLogin();
        // A failed ASSERT here returns only from Wait, and the calling test then carries on.
        ASSERT_EQ(QString("ui_spinnerPage"), CurrentPage(widget)->objectName());
    }
    // The panel's label holding the text.
    static QLabel* LabelWith(DisconnectDlg* panel, const QString& text) {
        // Takes the first label, in findChildren order, whose text contains the fragment; it
        // returns nullptr when none matches.
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->text().contains(text)) {
                return label;
            }
        }
        return nullptr;
    }

    // Every test starts with a stored account, so the widget has a name and a password without any
    // typing.
    LoginPanelsTest() { StoreAccount("ivy@example.org", "secret"); }

    // The sign-in button starts with this text so that a test can see it turn into "Retry".
    QPushButton signIn{"Sign in"};
    QPushButton extra;
};

TEST_F(LoginPanelsTest, EachResultShowsItsPanel) {
    struct Case {
        Result result;
        const char* title;
        const char* text;
    };
    // Each entry holds the panel's expected title and a fragment its body must contain; fragments
    // that end in an open href check only the markup around a link.
    const Case cases[] = {
        {Result::LOGIN_CONNECTION_FAILED, "Connection to service failed",
         "Check your Internet connection and try again."},
        {Result::LOGIN_BAD_CREDENTIALS, "Login failed", "Incorrect email or password."},
        {Result::LOGIN_ERROR, "Login failed", "Connection to server failed with error code 5."},
        {Result::LOGIN_CAPTCHA_REQUIRED, "You must verify your account", "\">Click here</a> then try again."},
        {Result::LOGIN_APPLICATION_PASSWORD_REQUIRED, "Login failed",
         "This account requires that you use an <a href=\""},
        {Result::LOGIN_NOT_ON_SERVICE, "Please visit the Orvella music player",
         "Please sign in to the Orvella music player on the web before using Tunepost.\nIf you've already signed in "
         "on the web, please be sure to sign in to Tunepost with the same Vantor Account."},
        {Result::LOGIN_TOO_MANY_ACCOUNTS, "Only two accounts can be used per computer",
         "Two accounts were previously used to sign in to Tunepost on this computer.  Only two Vantor accounts can be "
         "used per computer with Tunepost.\nVisit our <a href=\"#help\">help page</a> for more information."},
        {Result::LOGIN_TOO_MANY_MACHINES, "Unable to authorize this computer",
         "Orvella allows you to authorize ten devices for use with your music library and you've reached this limit.  "
         "To authorize this computer, please deauthorize one of your other devices."},
        {Result::LOGIN_SERVER_RETRY, "Login failed",
         "There was a temporary server error.  Please try logging in again."},
        {Result::LOGIN_CANNOT_SAVE_CREDENTIALS, "Login failed", "Could not securely save your user information."},
        {Result::LOGIN_SERVER_UNAVAILABLE, "Connection to service failed",
         "The server is currently unavailable. Please try logging in again at a later time."},
        {Result::LOGIN_NO_MACHINE_IDENTIFIER, "Login failed", "Could not identify your computer. <a href=\""},
    };
    // Without any buttons handed over (a bare widget), every panel still comes up.
    LoginWidgetClientLogin widget;
    // A single widget takes every result in turn, so each new result has to replace the panel left
    // by the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        Answer(c.result);
        DisconnectDlg* panel = widget.disconnectPanel();
        ASSERT_NE(nullptr, panel);
        EXPECT_EQ(static_cast<QWidget*>(panel), CurrentPage(widget));
        EXPECT_EQ(QString(c.title), Title(panel));
        EXPECT_TRUE(Body(panel).contains(c.text)) << Body(panel).toStdString();
        // A count of exactly one proves the old panel was removed rather than stacked under the
        // new one.
        EXPECT_EQ(1, widget.findChildren<DisconnectDlg*>().size()) << "the previous panel is gone";
    }
}

TEST_F(LoginPanelsTest, LinksOfTheBasicPanelsOpenTheirPages) {
    LoginWidgetClientLogin widget;
    Answer(Result::LOGIN_CAPTCHA_REQUIRED);
    const QString captcha = LinkOf(LabelWith(widget.disconnectPanel(), "Click here"));
    const QUrl captchaUrl(captcha);
    EXPECT_EQ(QString("https"), captchaUrl.scheme());
    // The captcha page must be on the same host as AccountPageUrl("/"), and it must use https, a
    // fixed path and an hl query item.
    EXPECT_EQ(QUrl(LoginWidgetClientLogin::AccountPageUrl("/")).host(), captchaUrl.host());
    EXPECT_EQ(QString("/accounts/DisplayUnlockCaptcha"), captchaUrl.path());
    EXPECT_TRUE(QUrlQuery(captchaUrl).hasQueryItem("hl")) << captcha.toStdString();

    Answer(Result::LOGIN_APPLICATION_PASSWORD_REQUIRED);
    QLabel* appPassword = LabelWith(widget.disconnectPanel(), "application specific password");
    const QUrl appPasswordUrl(LinkOf(appPassword));
    EXPECT_EQ(QString("https"), appPasswordUrl.scheme());
    // The query is read back after the URL has been taken out of the label's HTML, where its
    // separators are escaped.
    EXPECT_EQ(QString("185833"), QUrlQuery(appPasswordUrl).queryItemValue("answer")) << "the query survives the markup";
    EXPECT_TRUE(QUrlQuery(appPasswordUrl).hasQueryItem("hl"));
    // Activating the link must record exactly that one URL in opened.
    ActivateLink(appPassword);
    EXPECT_EQ((std::vector<QUrl>{appPasswordUrl}), opened);

    // The log is cleared so that the count below sees only what this result wrote.
    log.Clear();
    Answer(Result::LOGIN_NO_MACHINE_IDENTIFIER);
    EXPECT_GT(log.CountContaining("IfIndex"), 0u) << "the adapters are logged first";
    QLabel* learnMore = LabelWith(widget.disconnectPanel(), "Learn more");
    EXPECT_EQ(AppUtils::GetHelpUrl(AppUtils::kHelpNoMachineIdentifier), QUrl(LinkOf(learnMore)));
}

TEST_F(LoginPanelsTest, UnknownResultsAndRetriesLeaveTheSpinner) {
    LoginWidgetClientLogin widget;
    Wait(widget);
    // Each of these values, cast to Result, must log exactly one warning that names it, and must
    // bring up no panel.
    for (const int unknown : {1, 3, 4}) {
        Answer(static_cast<Result>(unknown));
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Received unknown connection status " + std::to_string(unknown)));
    }
    // With the second argument true, even these two results leave the widget waiting: no panel,
    // the spinner still up, and sign-in still disabled.
    Answer(Result::LOGIN_BAD_CREDENTIALS, true);
    Answer(Result::LOGIN_SERVER_RETRY, true);
    EXPECT_EQ(nullptr, widget.disconnectPanel());
    EXPECT_EQ(QString("ui_spinnerPage"), CurrentPage(widget)->objectName());
    EXPECT_FALSE(signIn.isEnabled());

    // Without that argument, the same retry result brings up the panel and turns the sign-in
    // button into an enabled "Retry".
    Answer(Result::LOGIN_SERVER_RETRY);
    EXPECT_NE(nullptr, widget.disconnectPanel());
    EXPECT_TRUE(signIn.isEnabled());
    EXPECT_EQ(QString("Retry"), signIn.text());
}

TEST_F(LoginPanelsTest, PanelButtonsAndLinksLeadToTheirPages) {
    struct Case {
        Result result;
        const char* extraText;  // empty: the panel leaves the extra button alone
        QUrl page;
    };
    const Case cases[] = {
        {Result::LOGIN_NOT_ON_SERVICE, "Go to music player", AppUtils::GetMusicPlayerUrl(0)},
        {Result::LOGIN_TOO_MANY_MACHINES, "Go to manage my devices", AppUtils::GetMusicPlayerUrl(1)},
        {Result::LOGIN_TOO_MANY_ACCOUNTS, "", AppUtils::GetHelpUrl(AppUtils::kHelpTooManyAccounts)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        // Each case gets a fresh widget and its own Wait, so it starts on the spinner with the
        // buttons handed over.
        LoginWidgetClientLogin widget;
        Wait(widget);
        // The "untouched" text lets the link-only case prove that the panel did not rename the
        // button.
        extra.setText("untouched");
        // Whatever the extra button did before must not run any more.
        int earlierClicks = 0;
        QObject::connect(&extra, &QPushButton::clicked, [&earlierClicks] { ++earlierClicks; });
        // Clearing opened makes the size check below count only this case's page.
        opened.clear();
        Answer(c.result);
        // An empty extraText sends the case down the link path instead of the button path.
        if (*c.extraText != '\0') {
            EXPECT_EQ(QString(c.extraText), extra.text());
            EXPECT_FALSE(extra.isHidden());
            extra.click();
        } else {
            EXPECT_EQ(QString("untouched"), extra.text());
            EXPECT_TRUE(extra.isHidden());
            ActivateLink(LabelWith(widget.disconnectPanel(), "help page"));
        }
        ASSERT_EQ(1u, opened.size());
        // The music player's address carries the account only over https, as a query item.
        EXPECT_EQ(c.page.adjusted(QUrl::RemoveQuery), opened[0].adjusted(QUrl::RemoveQuery));
        EXPECT_EQ(0, earlierClicks);
        // The lambda holds this iteration's earlierClicks by reference, and extra outlives the
        // loop; disconnecting here keeps the lambda from firing after that variable is gone.
        QObject::disconnect(&extra, &QPushButton::clicked, nullptr, nullptr);
    }
    // Because the two pages differ, the first two cases cannot both pass by opening the same URL.
    EXPECT_NE(AppUtils::GetMusicPlayerUrl(0), AppUtils::GetMusicPlayerUrl(1)) << "the two pages differ";
}

}  // namespace
