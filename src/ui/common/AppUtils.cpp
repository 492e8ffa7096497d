#include "ui/common/AppUtils.h"

#include <QAbstractScrollArea>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QLocale>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTranslator>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/QuickFileCounterThread.h"

// The maker's web host of the help and account pages: a deployment setting beside the service
// origins. The default lies under the reserved name ".invalid".
#ifndef TUNEPOST_HELP_ORIGIN
#define TUNEPOST_HELP_ORIGIN "https://support.tunepost.invalid"
#endif

namespace AppUtils {

namespace {

constexpr int kMinimumElidedLength = 15;
const QString kEllipsis = QStringLiteral("...");

// The interface language, or none without a configuration.
const LanguageSpec* CurrentLanguage() { return TheConfig != nullptr ? TheConfig->GetConfigLanguage() : nullptr; }

QString Text(const ZynUtf8String& text) { return QString::fromUtf8(text.c_str(), text.length()); }

// Adds "hl" with the current language's query code, when there is one.
void AddLanguage(QUrl& url) {
    const LanguageSpec* language = CurrentLanguage();
    if (language == nullptr || language->WendlowQueryCode.isEmpty()) {
        return;
    }
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("hl"), Text(language->WendlowQueryCode));
    url.setQuery(query);
}

// A page of the help site, with the current language.
QUrl HelpPage(const char* page) {
    QUrl url(QStringLiteral(TUNEPOST_HELP_ORIGIN) + QString::fromLatin1(page));
    AddLanguage(url);
    return url;
}

BrowserOpener& Opener() {
    static BrowserOpener opener;
    return opener;
}

std::mutex theConnectivityMutex;
std::function<bool()>& ConnectivityTest() {
    static std::function<bool()> test;
    return test;
}

}  // namespace

void BringForward(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void ShowAndPositionInCenter(QWidget* widget) {
    TRACE_ASSERT(widget != NULL);
    if (widget == nullptr) {
        return;
    }
    widget->adjustSize();
    // adjustSize keeps a window within two thirds of the screen's height, also when its lines need
    // more: on a screen 768 pixels high Options was 512 high, its tabs below their minimum. The
    // window takes the height its layout asks for at its width; the screen bounds it below.
    if (const QLayout* layout = widget->layout(); layout != nullptr && !widget->isMaximized()) {
        const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(widget->width())
                                                       : layout->totalSizeHint().height();
        if (widget->height() < wanted) {
            widget->resize(widget->width(), std::min(wanted, widget->maximumHeight()));
        }
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // A window never opens larger than the screen when it can be smaller (its minimum size).
    const QSize decoration = widget->frameGeometry().size() - widget->size();
    const QSize room = available.size() - decoration;
    if (widget->width() > room.width() || widget->height() > room.height()) {
        widget->resize(widget->size().boundedTo(room).expandedTo(widget->minimumSize()));
    }
    const QRect frame = widget->frameGeometry();
    const int centreX = (available.left() + available.right()) / 2;
    const int centreY = (available.top() + available.bottom()) / 2;
    const int frameCentreX = (frame.left() + frame.right()) / 2;
    const int frameCentreY = (frame.top() + frame.bottom()) / 2;
    QPoint position = widget->pos() + QPoint(centreX - frameCentreX, centreY - frameCentreY);
    // What is still larger than the screen starts at its top left corner, title bar and left edge
    // in sight (a window's position is that of its frame).
    position.setX(std::max(position.x(), available.left()));
    position.setY(std::max(position.y(), available.top()));
    widget->move(position);
}

bool loadTranslation(const QString& suffix, const QString& code, QTranslator& translator) {
    const QString folder =
        TheConfig != nullptr ? QString::fromStdU16String(TheConfig->_applicationFolder.str()) : QString();
    const QString path = folder + QStringLiteral("/lang.%1.qm").arg(suffix);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        ZYN_TRACE(TRACE_DEBUG, "Translation: unable to find or open file <%s> for locale <%s>",
                  folder.toUtf8().constData(), code.toUtf8().constData());
        return false;
    }
    file.close();
    if (!translator.load(path)) {
        ZYN_TRACE(TRACE_ERROR, "Translation: failed to load file <%s> for locale <%s>", path.toUtf8().constData(),
                  code.toUtf8().constData());
        return false;
    }
    QLocale::setDefault(QLocale(code));
    TheConfig->SetConfigLanguage(code.toStdString());
    ZYN_TRACE(TRACE_INFO, "Translation: file <%s> found for locale <%s>", path.toUtf8().constData(),
              code.toUtf8().constData());
    return true;
}

bool SetApplicationLocale(QTranslator& translator) {
    const LanguageSpec* language = TheConfig != nullptr ? TheConfig->GetMatchingLanguage("en") : nullptr;
    if (language != nullptr && loadTranslation(Text(language->FileSuffix), Text(language->IsoCode), translator)) {
        return true;
    }
    // The native strings are the English ones asked for: nothing to act on.
    ZYN_TRACE(TRACE_INFO, "Translation not found, using native strings");
    return false;
}

QString GetLocalizedWendlowUrl(const QString& urlTemplate) {
    const LanguageSpec* currentLanguage = CurrentLanguage();
    TRACE_ASSERT(currentLanguage != NULL);
    return urlTemplate.arg(currentLanguage != nullptr ? Text(currentLanguage->WendlowQueryCode) : QStringLiteral("en"));
}

QString GetLocalizedVantorPageUrl(const QString& urlTemplate) {
    const LanguageSpec* currentLanguage = CurrentLanguage();
    TRACE_ASSERT(currentLanguage != NULL);
    return urlTemplate.arg(currentLanguage != nullptr ? Text(currentLanguage->VantorPageCode)
                                                      : QStringLiteral("intl/en"));
}

QUrl GetMusicPlayerUrl(int page) {
    QUrl url(TheConfig != nullptr ? Text(TheConfig->_configXml.ServerConfig.MusicWebappUrl) : QString());
    if (page == 1) {
        url.setFragment(QStringLiteral("settings_pl"));
    }
    AddLanguage(url);
    return url;
}

void OpenMusicPlayer(int page) {
    QUrl url = GetMusicPlayerUrl(page);
    // The account's e-mail address travels only over an encrypted connection.
    if (url.scheme() == QLatin1String("https") && TheConfig != nullptr) {
        ZynUtf8String username;
        TheConfig->GetUsername(username);
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("u"), Text(username));
        url.setQuery(query);
    }
    OpenInBrowser(url);
}

QUrl GetHelpUrl(int topic) {
    const char* page = nullptr;
    switch (topic) {
        case kHelpAccountRecovery:
            page = "/accounts/recovery";
            break;
        case kHelpTooManyAccounts:
            page = "/support/music/bin/answer.py?answer=1230531";
            break;
        case kHelpCrashReports:
            page = "/support/music/bin/answer.py?answer=1232486";
            break;
        case kHelpTroubleshooting:
            page = "/support/music/bin/answer.py?answer=1196372";
            break;
        case kHelpNoMachineIdentifier:
            page = "/support/music/bin/answer.py?answer=1308383";
            break;
        default:
            page = "/support/music/bin/answer.py?answer=1229970";
            break;
    }
    return HelpPage(page);
}

QUrl GetSecuritySoftwareHelpUrl() { return HelpPage("/support/music/bin/answer.py?answer=1315701"); }

QUrl GetDownloadHelpUrl() {
    QUrl url = GetHelpUrl(kHelpGeneral);
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("answer"));
    QUrlQuery ordered;
    ordered.addQueryItem(QStringLiteral("answer"), QStringLiteral("1233029"));
    for (const auto& item : query.queryItems()) {
        ordered.addQueryItem(item.first, item.second);
    }
    url.setQuery(ordered);
    return url;
}

bool OpenInBrowser(const QUrl& url) {
    const BrowserOpener& opener = Opener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

void SetBrowserOpener(BrowserOpener opener) { Opener() = std::move(opener); }

namespace {

std::function<bool()>& TrayProbe() {
    static std::function<bool()> probe;
    return probe;
}

}  // namespace

bool SystemTrayAvailable() {
    const std::function<bool()>& probe = TrayProbe();
    return probe ? probe() : QSystemTrayIcon::isSystemTrayAvailable();
}

void SetSystemTrayProbe(std::function<bool()> probe) { TrayProbe() = std::move(probe); }

void RemoveNestedMargins(QWidget* widget, bool includingSelf) {
    if (widget == nullptr || (widget->isWindow() && includingSelf)) {
        return;
    }
    const auto* frame = qobject_cast<QFrame*>(widget);
    const bool plain =
        qobject_cast<QGroupBox*>(widget) == nullptr && qobject_cast<QAbstractScrollArea*>(widget) == nullptr &&
        qobject_cast<QTabWidget*>(widget) == nullptr && (frame == nullptr || frame->frameShape() == QFrame::NoFrame);
    if (includingSelf && !plain) {
        return;
    }
    if (includingSelf && widget->layout() != nullptr) {
        widget->layout()->setContentsMargins(0, 0, 0, 0);
    }
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) {
            RemoveNestedMargins(child, true);
        }
    }
}

bool IsConnectedToInternet() {
    ZYN_TRACE(TRACE_DEBUG, "AppUtils::IsConnectedToInternet()");
    std::function<bool()> test;
    {
        std::lock_guard<std::mutex> lock(theConnectivityMutex);
        test = ConnectivityTest();
    }
    return test ? test() : false;
}

void SetConnectivityTest(std::function<bool()> test) {
    std::lock_guard<std::mutex> lock(theConnectivityMutex);
    ConnectivityTest() = std::move(test);
}

namespace {

// What the status panels fit once a second is nearly always what they fitted the second before:
// measuring a text shapes it, so each thread keeps the last results by font, width and text.
class FittedTexts {
public:
    static constexpr int kMostKept = 64;
    const QString* Find(const QString& key) const {
        auto it = _texts.constFind(key);
        return it == _texts.constEnd() ? nullptr : &it.value();
    }
    void Keep(const QString& key, const QString& fitted) {
        if (_texts.size() >= kMostKept) {
            _texts.clear();
        }
        _texts.insert(key, fitted);
    }

private:
    QHash<QString, QString> _texts;
};

QString FitKey(QChar kind, const QString& fontKey, int maxWidth, const QString& separator, const QString& text) {
    return kind + fontKey + QLatin1Char('\x1f') + QString::number(maxWidth) + QLatin1Char('\x1f') + separator +
           QLatin1Char('\x1f') + text;
}

FittedTexts& Fitted() {
    thread_local FittedTexts texts;
    return texts;
}

// The font's description for the keys: making it writes out every attribute, and the panels hand in
// the same label font every second, so the last one is kept.
const QString& FontKey(const QFont& font) {
    struct Kept {
        QFont font;
        QString key;
    };
    thread_local Kept kept{QFont(), QFont().key()};
    if (!font.isCopyOf(kept.font) && !(font == kept.font)) {
        kept.font = font;
        kept.key = font.key();
    }
    return kept.key;
}

}  // namespace

void ElideStrings(const QFont& font, QStringList& list, int maxWidth) {
    const QFontMetrics metrics(font);
    // Measuring a text shapes it: the ellipsis is measured only for a line that needs it.
    int ellipsisWidth = -1;
    const QString& fontKey = FontKey(font);
    for (QString& entry : list) {
        const QString key = FitKey(QLatin1Char('e'), fontKey, maxWidth, QString(), entry);
        if (const QString* fitted = Fitted().Find(key)) {
            entry = *fitted;
            continue;
        }
        if (metrics.horizontalAdvance(entry) > maxWidth) {
            if (ellipsisWidth < 0) {
                ellipsisWidth = metrics.horizontalAdvance(kEllipsis);
            }
            while (entry.size() > kMinimumElidedLength && metrics.horizontalAdvance(entry) + ellipsisWidth > maxWidth) {
                entry.chop(1);
            }
            entry = entry.trimmed() + kEllipsis;
        }
        Fitted().Keep(key, entry);
    }
}

QString WrapText(const QFont& font, const QString& text, int maxWidth, const QString& separator) {
    const QString key = FitKey(QLatin1Char('w'), FontKey(font), maxWidth, separator, text);
    if (const QString* fitted = Fitted().Find(key)) {
        return *fitted;
    }
    const QFontMetrics metrics(font);
    QString result;
    if (metrics.horizontalAdvance(text) < maxWidth) {
        result = text;
    } else {
        QString line;
        for (const QString& word : text.split(QLatin1Char(' '))) {
            // A first word wider than the whole width starts the first line rather than leaving it
            // empty.
            if (!line.isEmpty() && metrics.horizontalAdvance(line + word) > maxWidth) {
                result += line + separator;
                line.clear();
            }
            line += word + QLatin1Char(' ');
        }
        result += line;
    }
    Fitted().Keep(key, result);
    return result;
}

void StartBackgroundITunesCount() {
    constexpr int kAppleLibrary = 2;
    if (TheConfig == nullptr || TheConfig->GetMusicFilesSharing() != kAppleLibrary) {
        return;
    }
    QuickFileCounterThread::StartBackgroundCount(kAppleLibrary);
}

}  // namespace AppUtils
