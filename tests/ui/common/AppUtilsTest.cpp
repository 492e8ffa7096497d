/*
 * Tests AppUtils through a configuration fixture: help and music player links that carry the
 * current language, loading of translation catalogues, folder display names and the music folder
 * source, window placement and sizing on the primary screen, and the connectivity hook. The
 * fixture inherited from uitest::ConfigTest supplies the config, the temporary folder and the
 * trace log that the tests read. Each test sets config fields or environment variables, calls one
 * AppUtils function, and checks the returned value, the changed config or the counted log lines.
 */
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTranslator>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "base/Trace.h"
#include "ui/common/AppUtils.h"

namespace {

// IsoCode and FileSuffix both take the ISO code, while the query code may differ, e.g. "en" with
// "en-GB". The Vantor page code is the same for every language built here.
LanguageSpec Language(const char* iso, const char* query) {
    LanguageSpec language;
    language.IsoCode = ZynUtf8String(iso);
    language.FileSuffix = ZynUtf8String(iso);
    language.WendlowQueryCode = ZynUtf8String(query);
    language.VantorPageCode = ZynUtf8String("intl/de");
    return language;
}

class AppUtilsTest : public uitest::ConfigTest {
protected:
    AppUtilsTest() {
        // The configuration has two languages, "en" and "de". Config lookups and the translation
        // files both use the temporary folder.
        config._configXml.UiConfig.Language = {Language("en", "en-GB"), Language("de", "de")};
        config._applicationFolder = ZynFilePath(ZynUtf8String(folder.Path()));
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        environment.Set("HOME", folder.Path());
    }
    // The browser opener set in MusicPlayerLinks captures a local vector by reference, so it is
    // cleared here before that vector is gone.
    ~AppUtilsTest() override { AppUtils::SetBrowserOpener(nullptr); }

    testsupport::ScopedEnvironment environment;
};

TEST_F(AppUtilsTest, HelpPagesCarryTheCurrentLanguage) {
    // Each pair is a help topic and the path and query it must map to. Topics 11 and -4 expect the
    // same page.
    const std::vector<std::pair<int, const char*>> pages = {
        {1, "/accounts/recovery"},
        {3, "/support/music/bin/answer.py?answer=1230531"},
        {5, "/support/music/bin/answer.py?answer=1232486"},
        {6, "/support/music/bin/answer.py?answer=1196372"},
        {7, "/support/music/bin/answer.py?answer=1308383"},
        {11, "/support/music/bin/answer.py?answer=1229970"},
        {-4, "/support/music/bin/answer.py?answer=1229970"},
    };
    config.SetConfigLanguage("de");
    for (const auto& [topic, page] : pages) {
        const QUrl url = AppUtils::GetHelpUrl(topic);
        EXPECT_EQ(QString("https"), url.scheme());
        EXPECT_TRUE(url.host().endsWith(".invalid"));
        // "?hl=de" is appended to a page without a query and "&hl=de" to one that has one. For
        // example, "/accounts/recovery" gives "/accounts/recovery?hl=de".
        const QString expected = QString(page) + (QString(page).contains('?') ? "&hl=de" : "?hl=de");
        EXPECT_EQ(expected, url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    }
    // With no config there is no current language. The help URL then comes back with no hl item,
    // and the Wendlow and Vantor helpers fall back to "en".
    TheConfig = nullptr;  // no configuration, no current language
    EXPECT_EQ(QString("/accounts/recovery"),
              AppUtils::GetHelpUrl(1).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    EXPECT_EQ(QString("q=en"), AppUtils::GetLocalizedWendlowUrl("q=%1"));
    EXPECT_EQ(QString("/intl/en/x"), AppUtils::GetLocalizedVantorPageUrl("/%1/x"));
    // Exactly two assertion lines are logged by the three calls above.
    EXPECT_EQ(2u, log.AssertionCount("currentLanguage != NULL"));
}

TEST_F(AppUtilsTest, MusicPlayerLinks) {
    config._configXml.ServerConfig.MusicWebappUrl = ZynUtf8String("https://music.example.invalid/music/listen");
    config.SetUsername(ZynUtf8String("ann+x@example.invalid"));
    const QUrl settings = AppUtils::GetMusicPlayerUrl(1);
    // hl uses the query code "en-GB", not the ISO code. Page 1 adds the "#settings_pl" fragment
    // and page 0 adds none.
    EXPECT_EQ(QString("https://music.example.invalid/music/listen?hl=en-GB#settings_pl"), settings.toString());
    EXPECT_EQ(QString("https://music.example.invalid/music/listen?hl=en-GB"),
              AppUtils::GetMusicPlayerUrl(0).toString());

    std::vector<QUrl> opened;
    AppUtils::SetBrowserOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    AppUtils::OpenMusicPlayer(0);
    ASSERT_EQ(1u, opened.size());
    // The value is compared fully decoded, so the "+" and "@" of the address must come back
    // exactly as set.
    EXPECT_EQ(QString("ann+x@example.invalid"), QUrlQuery(opened[0]).queryItemValue("u", QUrl::FullyDecoded));
    EXPECT_EQ(QString("en-GB"), QUrlQuery(opened[0]).queryItemValue("hl"));

    // The e-mail address never goes out over plain http.
    config._configXml.ServerConfig.MusicWebappUrl = ZynUtf8String("http://music.example.invalid/music/listen");
    // Over an http URL the link is still opened, but the "u" item is left out.
    AppUtils::OpenMusicPlayer(1);
    ASSERT_EQ(2u, opened.size());
    EXPECT_FALSE(QUrlQuery(opened[1]).hasQueryItem("u"));
}

TEST_F(AppUtilsTest, TranslationFiles) {
    QTranslator translator;
    // There is no catalogue in the folder yet, so loading fails. This is traced at debug and info
    // level only, with nothing at warning level.
    EXPECT_FALSE(AppUtils::SetApplicationLocale(translator));
    EXPECT_EQ(
        1u, log.Count(TRACE_DEBUG, "Translation: unable to find or open file <" + folder.Path() + "> for locale <en>"));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Translation not found, using native strings"));
    EXPECT_EQ(0u, log.CountContaining(TRACE_WARNING, "Translation"));

    // The catalogue magic alone: an empty catalogue.
    const unsigned char magic[16] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                     0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
    // The 16 bytes are written as lang.en.qm, which SetApplicationLocale then accepts.
    std::ofstream(folder / "lang.en.qm", std::ios::binary).write(reinterpret_cast<const char*>(magic), sizeof(magic));
    config.SetConfigLanguage("de");
    log.Clear();
    EXPECT_TRUE(AppUtils::SetApplicationLocale(translator));
    EXPECT_EQ(1u, log.Count(TRACE_INFO, "Translation: file <" + (folder / "lang.en.qm") + "> found for locale <en>"));
    // No lang.de.qm exists here, so the "en" catalogue is loaded and the configured language is
    // switched from "de" to "en".
    EXPECT_EQ("en", config.GetConfigLanguage()->IsoCode.str());

    // A file that exists but is not a catalogue makes loadTranslation fail and log an error, not
    // the debug line for a missing file.
    std::ofstream(folder / "lang.de.qm") << "not a catalogue";
    EXPECT_FALSE(AppUtils::loadTranslation("de", "de", translator));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR,
                            "Translation: failed to load file <" + (folder / "lang.de.qm") + "> for locale <de>"));
    // The process-wide default locale is restored so later tests do not depend on what this test
    // loaded.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(AppUtilsTest, FolderNamesAndTheMusicFolderSource) {
    // A trailing slash is ignored, but the root "/" is kept as it is.
    EXPECT_EQ(QString("Music"), AppUtils::GetFolderDisplayName("/home/a/Music/"));
    EXPECT_EQ(QString("Music"), AppUtils::GetFolderDisplayName("/home/a/Music"));
    EXPECT_EQ(QString("/"), AppUtils::GetFolderDisplayName("/"));

    config.SetMyMusicFolder(ZynFilePath(u"/home/a/Music"));
    // Sources 0 to 3 are kept as set.
    for (int source : {0, 1, 2, 3}) {
        config.SetMusicFilesSharing(source);
        AppUtils::ResolveMyMusicFolderSource();
        EXPECT_EQ(source, config.GetMusicFilesSharing());
    }
    // 4 is out of range, so it is reset to 0, and the shared folder list then holds only the music
    // folder.
    config.SetMusicFilesSharing(4);
    AppUtils::ResolveMyMusicFolderSource();
    EXPECT_EQ(0, config.GetMusicFilesSharing());
    std::vector<ZynFilePath> folders;
    config.GetSharedMusicFolders(folders);
    ASSERT_EQ(1u, folders.size());
    EXPECT_EQ(std::u16string(u"/home/a/Music"), folders[0].str());

    QString music = "old";
    environment.Set("XDG_MUSIC_DIR", folder / "Songs");
    // XDG_MUSIC_DIR names a folder that does not exist yet, so the call fails and clears the
    // output string.
    EXPECT_FALSE(AppUtils::GetMyMusicFolder(music));
    EXPECT_TRUE(music.isEmpty());
    mkdir((folder / "Songs").c_str(), 0700);
    EXPECT_TRUE(AppUtils::GetMyMusicFolder(music));
    EXPECT_EQ(QString::fromStdString(folder / "Songs"), music);
}

TEST_F(AppUtilsTest, CentresTheWindowOnThePrimaryScreen) {
    QWidget widget;
    widget.resize(200, 100);
    AppUtils::ShowAndPositionInCenter(&widget);
    EXPECT_TRUE(widget.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A tolerance of 1 allows for rounding when the free space has an odd size.
    EXPECT_NEAR(screen.center().x(), widget.frameGeometry().center().x(), 1);
    EXPECT_NEAR(screen.center().y(), widget.frameGeometry().center().y(), 1);

    AppUtils::ShowAndPositionInCenter(nullptr);
    // A null widget is only reported as an assertion, and nothing crashes.
    EXPECT_EQ(1u, log.AssertionCount("widget != NULL"));
}

// A window that cannot be made as narrow as the screen opens at the screen's left edge, title bar
// in sight, not centred off it; one that can be narrower is made to fit.
TEST_F(AppUtilsTest, AWindowWiderThanTheScreenOpensInsideIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget wide;
    // The minimum width is larger than the screen, so the window cannot be shrunk to fit.
    wide.setMinimumSize(screen.width() + 400, 100);
    AppUtils::ShowAndPositionInCenter(&wide);
    EXPECT_EQ(screen.left(), wide.frameGeometry().left());
    EXPECT_GE(wide.frameGeometry().top(), screen.top());

    QWidget large;
    large.setMinimumSize(100, 100);
    // This window is larger than the screen but its minimum is small, so it is expected to be
    // shrunk inside the screen.
    large.resize(screen.width() + 400, screen.height() + 400);
    AppUtils::ShowAndPositionInCenter(&large);
    EXPECT_TRUE(screen.contains(large.frameGeometry())) << large.frameGeometry().width();
}

// A window whose wrapped lines need more than two thirds of the screen's height gets that height
// (Qt's own sizing stops at two thirds: on a 1024x768 screen Options was squeezed to 512); only a
// screen too small for it makes it smaller.
TEST_F(AppUtilsTest, AWindowTakesTheHeightItsLinesNeedAsFarAsTheScreenAllows) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const int share : {80, 150}) {  // percent of the screen's height that the lines need
        SCOPED_TRACE(share);
        QWidget window;
        window.setFixedWidth(300);
        auto* layout = new QVBoxLayout(&window);
        auto* lines = new QLabel(&window);
        lines->setWordWrap(true);
        layout->addWidget(lines);
        QString text;
        // Text is added until the wrapped label needs share percent of the screen's height. For
        // example, a 768 pixel screen at 80 percent needs 614 pixels, and at 150 percent it needs
        // 1152.
        while (layout->totalHeightForWidth(window.width()) < screen.height() * share / 100) {
            text += QStringLiteral("Songs that are added to your folders are uploaded on their own. ");
            lines->setText(text);
        }
        AppUtils::ShowAndPositionInCenter(&window);
        const int wanted = layout->totalHeightForWidth(window.width());
        const int frame = window.frameGeometry().height() - window.height();
        // The window height is the height the layout wants, capped by the screen height less the
        // frame. At 150 percent the cap applies.
        EXPECT_EQ(std::min(wanted, screen.height() - frame), window.height());
        EXPECT_TRUE(screen.contains(window.frameGeometry()));
    }
}

TEST_F(AppUtilsTest, ConnectivityGoesThroughTheInstalledTest) {
    // Without an installed test the check reports no connection.
    EXPECT_FALSE(AppUtils::IsConnectedToInternet());
    AppUtils::SetConnectivityTest([] { return true; });
    EXPECT_TRUE(AppUtils::IsConnectedToInternet());
    // The test is removed again so later tests get the default.
    AppUtils::SetConnectivityTest(nullptr);
    // The two calls above each trace one debug line.
    EXPECT_EQ(2u, log.Count(TRACE_DEBUG, "AppUtils::IsConnectedToInternet()"));
}

}  // namespace
