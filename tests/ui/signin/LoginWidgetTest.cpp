/*
 * Tests the sign-in form of LoginWidgetClientLogin. It covers how typed names and passwords are
 * checked and stored, how a stored password is shown and sent again, and what the stay-signed-in
 * and crash-report boxes write to the config and the autostart entry. It also checks that a
 * password which cannot be stored securely starts no attempt. Field finds a line edit by object
 * name, and Type replaces its text with key events so that textEdited fires. The LoginTest base
 * supplies config, the stored credentials, the request counter, the log and the opened URLs.
 */
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "LoginTestSupport.h"
#include "ui/common/ClickableLabel.h"
#include "ui/signin/DisconnectDlg.h"
#include "ui/signin/LoginWidgetClientLogin.h"

namespace {

class LoginWidgetTest : public uitest::LoginTest {
protected:
    // Returns nullptr when no line edit has that name; the callers use the result without checking
    // it.
    static QLineEdit* Field(LoginWidgetClientLogin& widget, const char* name) {
        return widget.findChild<QLineEdit*>(name);
    }
    // Replaces the field's text as typing would (textEdited is emitted).
    static void Type(QLineEdit* field, const QString& text) {
        // Selecting everything and pressing one Backspace clears any old text; with empty text
        // only this clearing happens.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // An empty path counts as no entry, so the file check runs only on a real path.
    static bool AutostartEntryExists() {
        const QString path = AppUtils::GetAutoStartFilePath();
        return !path.isEmpty() && QFile::exists(path);
    }
};

TEST_F(LoginWidgetTest, StoresTheAccountNameInLowerCaseWithTheDefaultDomain) {
    struct Case {
        const char* typed;
        bool staySignedIn;
        std::string stored;
        int autologon;
    };
    const std::string domain = LoginWidgetClientLogin::DefaultMailDomain().toStdString();
    // The first case has surrounding spaces, mixed case and no "@", so it is stored trimmed and
    // lower-cased with DefaultMailDomain appended; the second keeps its own domain, lower-cased. A
    // ticked box stores autologon 1, an unticked one stores 2.
    const Case cases[] = {
        {"  Alice.Smith ", true, "alice.smith@" + domain, 1},
        {"Bob@Example.ORG", false, "bob@example.org", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // An entry left over from an earlier case is removed, so the autostart check sees only
        // this case's effect.
        if (AutostartEntryExists()) {
            QFile::remove(AppUtils::GetAutoStartFilePath());
        }
        LoginWidgetClientLogin widget;
        QSignalSpy verified(&widget, &LoginWidgetClientLogin::inputVerified);
        Type(Field(widget, "ui_screenName"), c.typed);
        Type(Field(widget, "ui_accountPassword"), "secret");
        widget.findChild<QCheckBox*>("ui_automaticSigninCheckBox")->setChecked(c.staySignedIn);
        // verifyInput returns true, emits inputVerified once and writes the name, password and
        // autologon to the store.
        ASSERT_TRUE(widget.verifyInput());
        EXPECT_EQ(1, verified.count());
        EXPECT_EQ(c.stored, StoredUsername());
        EXPECT_EQ("secret", StoredPassword());
        EXPECT_EQ(c.autologon, config.GetAccountAutologon());
        EXPECT_EQ(c.staySignedIn, AutostartEntryExists()) << "autostart is switched on only with the box ticked";
    }
}

TEST_F(LoginWidgetTest, AStoredPasswordStandsAsPlaceholderAndIsSentAgainUnchanged) {
    StoreAccount("carol@example.org", " p\xC3\xA4ss word ");
    LoginWidgetClientLogin widget;
    QLineEdit* password = Field(widget, "ui_accountPassword");
    // The placeholder must survive the line edit: if it dropped the newlines, a stored password
    // could no longer be told from an empty field.
    EXPECT_EQ(QString(12, '\n'), password->text());
    EXPECT_EQ(12, password->text().size());
    EXPECT_EQ(QString("carol@example.org"), Field(widget, "ui_screenName")->text());
    QSignalSpy done(&widget, &LoginWidgetClientLogin::inputDone);
    // checkDone returns false when the input is complete, while inputDone carries true; the later
    // test expects checkDone to return true when input is missing.
    EXPECT_FALSE(widget.checkDone()) << "the input is complete at once";
    ASSERT_EQ(1, done.count());
    EXPECT_TRUE(done.at(0).at(0).toBool());

    // The attempt must send the original stored secret, not the newline placeholder, and no part
    // of it may reach the log.
    widget.startLogin();
    EXPECT_EQ(1, requests.Count());
    EXPECT_EQ(" p\xC3\xA4ss word ", StoredPassword()) << "the same secret, not the placeholder";
    EXPECT_EQ("carol@example.org", StoredUsername());
    EXPECT_EQ(0, log.CountContaining("ss word")) << log.Dump();
}

TEST_F(LoginWidgetTest, PasswordIsStoredAsTypedAndBlanksAloneCountAsMissing) {
    StoreAccount("dave@example.org", "old");
    LoginWidgetClientLogin widget;
    QLineEdit* password = Field(widget, "ui_accountPassword");
    QSignalSpy done(&widget, &LoginWidgetClientLogin::inputDone);

    // A cleared field and a field of blanks both emit inputDone(false); startLogin then sends
    // nothing and leaves the old stored password in place.
    Type(password, "");
    ASSERT_FALSE(done.isEmpty());
    EXPECT_FALSE(done.last().at(0).toBool()) << "a cleared field disables signing in";
    Type(password, "   ");
    EXPECT_FALSE(done.last().at(0).toBool());
    widget.startLogin();
    EXPECT_EQ(0, requests.Count()) << "incomplete input starts no attempt";
    EXPECT_EQ("old", StoredPassword());

    // Spaces around a password are kept, unlike the trimmed name in the first test.
    Type(password, " pass word ");
    EXPECT_TRUE(done.last().at(0).toBool());
    widget.startLogin();
    EXPECT_EQ(1, requests.Count());
    EXPECT_EQ(" pass word ", StoredPassword());

    Type(Field(widget, "ui_screenName"), " ");
    EXPECT_FALSE(done.last().at(0).toBool()) << "a blank name is missing too";
}

TEST_F(LoginWidgetTest, WithoutAStoredNameAndPasswordTheFieldIsEmptyAndSignInIsUndecided) {
    const std::pair<std::string, std::string> stored[] = {{"erin@example.org", ""}, {"", "secret"}};
    for (const auto& [name, password] : stored) {
        SCOPED_TRACE(name + "/" + password);
        StoreAccount(name, password);
        // Autologon is set to 1 before the widget is built; building it with a missing name or
        // password resets autologon to 0, yet the box still comes up ticked.
        ASSERT_TRUE(config.SetAccountAutologon(1));
        LoginWidgetClientLogin widget;
        EXPECT_TRUE(Field(widget, "ui_accountPassword")->text().isEmpty());
        EXPECT_EQ(0, config.GetAccountAutologon());
        EXPECT_TRUE(widget.findChild<QCheckBox*>("ui_automaticSigninCheckBox")->isChecked());
        EXPECT_TRUE(widget.checkDone()) << "input is missing";
    }
    // With autologon 2 and a complete account, the box comes up unticked.
    ASSERT_TRUE(config.SetAccountAutologon(2));
    StoreAccount("frank@example.org", "secret");
    LoginWidgetClientLogin widget;
    EXPECT_FALSE(widget.findChild<QCheckBox*>("ui_automaticSigninCheckBox")->isChecked());
}

TEST_F(LoginWidgetTest, APasswordThatCannotBeStoredSecurelyStartsNoAttempt) {
    // A key file that others may read is refused, so the secret cannot be stored.
    {
        // The scope closes the stream, so the 32-byte key is written before chmod; mode 0644 lets
        // group and others read it.
        std::ofstream key(folder / "secret.key", std::ios::binary);
        key << std::string(32, 'k');
    }
    ASSERT_EQ(0, chmod((folder / "secret.key").c_str(), 0644));
    LoginWidgetClientLogin widget;
    Type(Field(widget, "ui_screenName"), "gina@example.org");
    Type(Field(widget, "ui_accountPassword"), "hunter2");
    // The attempt fails before any request is sent and shows the cannot-save panel at once,
    // without waiting for a session answer.
    widget.startLogin();
    EXPECT_EQ(0, requests.Count());
    ASSERT_NE(nullptr, widget.disconnectPanel());
    EXPECT_EQ(static_cast<QWidget*>(widget.disconnectPanel()),
              widget.findChild<QStackedWidget*>("ui_stackedWidget")->currentWidget());
    EXPECT_EQ(QString("Could not securely save your user information."), Body(widget.disconnectPanel()));
    EXPECT_EQ(0, log.CountContaining("hunter2")) << log.Dump();
}

TEST_F(LoginWidgetTest, CrashReportChoiceAppearsOnRequestAndClicksOnTheTextsToggleTheBoxes) {
    // Crash reporting is on and autologon is 1, so both boxes start ticked.
    ASSERT_TRUE(config.SetEnableCrashReporting(true));
    StoreAccount("hana@example.org", "secret");
    ASSERT_TRUE(config.SetAccountAutologon(1));
    LoginWidgetClientLogin widget;
    auto* crashBox = widget.findChild<QCheckBox*>("ui_allowCrashReportCheckBox");
    auto* crashLabel = widget.findChild<ClickableLabel*>("ui_allowCrashReportLabel");
    EXPECT_TRUE(crashBox->isHidden());
    EXPECT_TRUE(crashLabel->isHidden());
    widget.showCrashReportOption();
    EXPECT_FALSE(crashBox->isHidden());
    EXPECT_FALSE(crashLabel->isHidden());
    EXPECT_TRUE(crashBox->isChecked());

    // The window is shown and exposed first, so the clicks below reach the widgets as a user's
    // clicks would.
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Clicking the crash box writes the new choice to the config at once.
    crashBox->click();
    EXPECT_FALSE(config.GetEnableCrashReporting());
    auto* stayLabel = widget.findChild<ClickableLabel*>("ui_automaticSigninLabel");
    // Clicking the label toggles its box: the first click unticks it and stores 2, and the second
    // ticks it again, storing 1 and creating the autostart entry.
    QTest::mouseClick(stayLabel, Qt::LeftButton, {}, stayLabel->rect().center());
    EXPECT_FALSE(widget.findChild<QCheckBox*>("ui_automaticSigninCheckBox")->isChecked());
    EXPECT_EQ(2, config.GetAccountAutologon());
    QTest::mouseClick(stayLabel, Qt::LeftButton, {}, stayLabel->rect().center());
    EXPECT_EQ(1, config.GetAccountAutologon());
    EXPECT_TRUE(AutostartEntryExists());

    // Each activated link appends its help URL to opened, in the order the links were activated.
    ActivateLink(crashLabel);
    ActivateLink(widget.findChild<QLabel*>("ui_accountHelpText"));
    EXPECT_EQ((std::vector<QUrl>{AppUtils::GetHelpUrl(AppUtils::kHelpCrashReports),
                                 AppUtils::GetHelpUrl(AppUtils::kHelpAccountRecovery)}),
              opened);
    EXPECT_EQ(QString("Automatically send crash reports to Vantor - <a href=\"#help\">Learn more</a>"),
              crashLabel->text());
    EXPECT_EQ(QString("Stay signed in"), stayLabel->text());
}

}  // namespace
