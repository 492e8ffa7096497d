/*
 * Checks the about dialog: its width and texts, the picture at its top, the room left below its
 * legal text, how its link handler sends third-party links to a local notice file, and a hidden
 * key chord that writes a test dump and reports in a message box whether that worked. The fixture
 * sets up every global the dialog reaches for before a test builds one: UI resources, a cache
 * folder and a program folder inside the scratch folder, the crash handler holder, prompts that
 * answer Ok, and a browser opener that only records URLs. Its destructor undoes the globals. A
 * separate test checks that the compiled-in pictures load at their expected sizes and that the
 * spinner animates.
 */
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QPixmap>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "UiTestSupport.h"
#include "ui/common/AppUtils.h"
#include "ui/common/CrashReporting.h"
#include "ui/common/UiResources.h"
#include "ui/options/AboutDlg.h"

namespace {

class AboutDlgTest : public uitest::ConfigTest {
protected:
    // Everything here is global state, so it is set before any dialog is built in a test body; the
    // browser opener captures this, which is why the destructor clears it while the vector it
    // appends to still exists.
    AboutDlgTest() {
        InitUiResources();
        // Per the XDG convention, cache files then go under the test's scratch folder rather than
        // the user's own cache.
        environment.Set("XDG_CACHE_HOME", folder / "cache");
        // The third-party notice is looked up under this folder, as the link test expects it at
        // folder/program/thirdparty.html.
        config._executableFolder = ZynFilePath(ZynUtf8String(folder / "program"));
        TheCrashHandlerHolder = &holder;
        prompts = uitest::ScriptedPrompts::Install();
        // With Ok as the default answer, every message box returns at once and only its text is
        // recorded in boxTexts.
        prompts->defaultAnswer = QMessageBox::Ok;
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~AboutDlgTest() override {
        // The crash handler is disabled while the holder the global points to still exists; only
        // then is the pointer cleared.
        AppUtils::DisableCrashHandler();
        TheCrashHandlerHolder = nullptr;
        Prompts::Install(nullptr);
        AppUtils::SetBrowserOpener(nullptr);
    }

    testsupport::ScopedEnvironment environment;
    CrashHandlerHolder holder;
    std::shared_ptr<uitest::PromptLog> prompts;
    std::vector<QUrl> opened;
};

TEST_F(AboutDlgTest, ShowsNameVersionAndPicture) {
    AboutDlg about;
    // 384 matches the width of the top picture checked below, so the picture spans the whole page.
    EXPECT_EQ(384, about.width());
    EXPECT_EQ(QString("Version 1.0.37.252"), about.findChild<QLabel*>("ui_appVersionText")->text());
    EXPECT_EQ(QString("Tunepost"), about.findChild<QLabel*>("ui_appNameText")->text());
    const QLabel* picture = about.findChild<QLabel*>("ui_topWidget");
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(QSize(384, 85), picture->pixmap().size());
    EXPECT_TRUE(about.findChild<QLabel*>("ui_longText")->text().contains("Orvella contains certain third-party"));
    // The 25 pixels are the margin under the legal text that the next test checks.
    EXPECT_EQ(about.sizeHint().height() + 25, about.height());
}

// The 25 pixels added to the page's height stay below the legal text, so its last line keeps clear
// of the page's bottom edge; the text itself gets all the lines it needs.
TEST_F(AboutDlgTest, TheLegalTextEndsClearOfTheBottomEdge) {
    AboutDlg about;
    // Queued layout events are delivered first, so the geometry read below is the settled one.
    uitest::DeliverQueued();
    const QLabel* text = about.findChild<QLabel*>("ui_longText");
    ASSERT_TRUE(text->isVisible());
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    // geometry().bottom() is inclusive, so the gap below the text is height - 1 - bottom; a 400-px
    // page whose text ends on row 374 leaves exactly 25.
    EXPECT_GE(about.height() - 1 - text->geometry().bottom(), 25);
}

TEST_F(AboutDlgTest, ThirdPartyLinkOpensTheLocalNoticeWhateverTheHost) {
    AboutDlg about;
    // Four activations produce two opens of the same local file, whatever host the link names.
    about.handleLinkActivation("http://link");
    about.handleLinkActivation("http://somewhere.else.invalid/page");
    about.handleLinkActivation("https://link");
    about.handleLinkActivation("HTTP://link");
    const QUrl local = QUrl::fromLocalFile(QString::fromStdString(folder / "program/thirdparty.html"));
    EXPECT_EQ((std::vector<QUrl>{local, local}), opened);
}

TEST_F(AboutDlgTest, HiddenKeyWritesATestDumpAndSaysHowItWent) {
    AboutDlg about;
    about.activateWindow();
    // A key click reaches only the active window, so the test waits until the dialog is active
    // before sending the chord.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    // With reporting off the dump fails, and with it on it succeeds, which gives the two box texts
    // in that order.
    AppUtils::SetCrashReporting(false);
    QTest::keyClick(&about, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    AppUtils::SetCrashReporting(true);
    QTest::keyClick(&about, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ((std::vector<QString>{"Report sent unsuccessfully!", "Report sent successfully!"}), prompts->boxTexts);
}

// The ":/" paths resolve only after InitUiResources; a missing resource gives a null pixmap whose
// size cannot match, and the name is streamed into the failure.
TEST(UiResourcesTest, PicturesAreCompiledIn) {
    InitUiResources();
    const std::vector<std::pair<const char*, QSize>> pictures = {
        {":/logo/Icon16x16x32bits.png", {16, 16}}, {":/logo/Icon32x32x32bits.png", {32, 32}},
        {":/logo/Icon48x48x32bits.png", {48, 48}}, {":/img/LoginBitmap.png", {384, 85}},
        {":/img/SetupBitmap.png", {500, 72}},      {":/img/EducationWin.png", {461, 86}},
        {":/img/Spinner.gif", {21, 21}},           {":/img/PrefpaneLogo.png", {48, 48}},
    };
    for (const auto& [name, size] : pictures) {
        EXPECT_EQ(size, QPixmap(name).size()) << name;
    }
    QMovie spinner(":/img/Spinner.gif");
    ASSERT_TRUE(spinner.isValid());
    // A one-frame GIF would still be valid; more than one frame shows the spinner really animates.
    EXPECT_GT(spinner.frameCount(), 1);
}

}  // namespace
