// The gallery program:
//   tunepost_gallery [--out FOLDER]   draws every entry into FOLDER (default "gallery") as
//                                     <name>.png and writes FOLDER/index.html
//   tunepost_gallery --check          the same into a temporary folder, then checks that every
//                                     expected file exists and is not blank and that no window
//                                     has a layout fault (exit 1 otherwise)
// Layout faults (cut or squeezed widgets) and keyboard faults (a Tab that stays in a list, a link,
// button or field that no Tab reaches, a Tab order that does not run down the window, a stop that
// shows no focus, an arrow key that opens a dialog, an Alt+letter that two controls shown together
// carry) are printed in both modes. A window larger than the screen is squeezed to it: its room is
// not checked, and it is named (--check fails on it).
// Before Qt's headers, whose emit keyword clashes with the logger's.
#include <log4cxx/helpers/loglog.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Gallery.h"
#include "KeyboardCheck.h"
#include "LayoutCheck.h"
#include "ScriptedPrompts.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/UiResources.h"
#include "ui/common/WinCustomStyle.h"
#include "ui/status/StatusSingletons.h"

namespace gallery {

namespace {

std::map<std::string, Entry>& Registry() {
    static std::map<std::string, Entry> entries;
    return entries;
}

// A picture is blank when every pixel has one colour.
bool IsBlank(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        return true;
    }
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

// Lets the window lay itself out and paint.
void Settle() {
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Draws the entry into FOLDER/<name>.png; adds the layout faults found in the window, and what
// keeps it from being used by keyboard alone, to faults, and counts a window whose room the screen
// is too small to check in unchecked. promptsAsked counts the prompts so far.
bool Draw(const Entry& entry, const QString& folder, int& faults, int& unchecked,
          const std::function<int()>& promptsAsked) {
    // Every entry gets a configuration of its own.
    ConfigManager config;
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
        std::make_shared<MemoryPreferenceStore>(),
        std::make_shared<SecretProtector>((QDir::homePath() + "/secret.key").toStdString())));
    // A signed-in sample account with an online library of 1,234 songs, 12 of them purchased.
    config.SetUsername(ZynUtf8String("someone@example.com"));
    config.SetAccountSettings(ZynUtf8String("sample-password"));
    config.SetLockerTrackLimit(20000);
    config.SetTotalTrackCount(1234);
    config.SetUserPurchasedTracksSince(12);
    TheConfig = &config;
    CreateStatusSingletons();

    bool saved = false;
    {
        Shot shot = entry.make();
        if (shot.shown != nullptr) {
            shot.shown->show();
            Settle();
            uitest::WaitForLayout(shot.shown);
            if (shot.keyboardAt != nullptr) {
                // A picture of where the keyboard is: the window takes keys, and the widget gets
                // the keyboard as Tab gives it.
                uitest::ActivateForKeys(shot.shown);
                shot.keyboardAt->setFocus(Qt::TabFocusReason);
                shot.shown->setAttribute(Qt::WA_KeyboardFocusChange);  // as a real Tab sets it
                shot.shown->update();
                Settle();
            }
            saved = shot.shown->grab().save(folder + "/" + QString::fromStdString(entry.name) + ".png");
            QSize needed;
            QSize offered;
            if (!uitest::ScreenHasRoomFor(shot.shown, &needed, &offered)) {
                // Squeezed to a screen smaller than the window: what the check would find is the
                // screen's doing, not the layout's.
                std::fprintf(stderr,
                             "gallery: %s: not checked for room: the window needs %dx%d with its frame, the "
                             "screen offers %dx%d\n",
                             entry.name.c_str(), needed.width(), needed.height(), offered.width(), offered.height());
                ++unchecked;
            } else {
                for (const QString& fault : uitest::LayoutFaults(shot.shown)) {
                    std::fprintf(stderr, "gallery: %s: %s\n", entry.name.c_str(), fault.toUtf8().constData());
                    ++faults;
                }
            }
            if (shot.check) {
                for (const QString& fault : shot.check()) {
                    std::fprintf(stderr, "gallery: %s: %s\n", entry.name.c_str(), fault.toUtf8().constData());
                    ++faults;
                }
            }
            // Last, as the arrow keys change the window's choices.
            for (const QString& fault : uitest::KeyboardFaults(shot.shown, promptsAsked)) {
                std::fprintf(stderr, "gallery: %s: keyboard: %s\n", entry.name.c_str(), fault.toUtf8().constData());
                ++faults;
            }
        }
        if (!saved) {
            std::fprintf(stderr, "gallery: %s could not be drawn\n", entry.name.c_str());
        }
    }
    Settle();
    DestroyStatusSingletons();
    TheConfig = nullptr;
    return saved;
}

void WriteIndex(const QString& folder, const std::vector<Entry>& entries) {
    QFile file(folder + "/index.html");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    QTextStream out(&file);
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << DisplayNames::ApplicationName()
        << " windows</title></head><body>\n<h1>" << DisplayNames::ApplicationName() << " windows</h1>\n";
    for (const Entry& entry : entries) {
        const QString name = QString::fromStdString(entry.name).toHtmlEscaped();
        out << "<h2>" << QString::fromStdString(entry.caption).toHtmlEscaped() << "</h2>\n<p><img src=\"" << name
            << ".png\" alt=\"" << name << "\"></p>\n";
    }
    out << "</body></html>\n";
}

}  // namespace

std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    for (const auto& [name, entry] : Registry()) {
        entries.push_back(entry);
    }
    return entries;
}

Registration::Registration(std::string name, std::string caption, std::function<Shot()> make) {
    Registry()[name] = Entry{name, std::move(caption), std::move(make)};
}

}  // namespace gallery

int main(int argc, char* argv[]) {
    // The gallery has no log file: the windows' log lines are dropped quietly.
    log4cxx::helpers::LogLog::setQuietMode(true);
    // The windows read and write below the user's folders (music folder, player library, autostart
    // entry, secret key): they get a home of their own, the same on every machine, with an empty
    // music folder.
    QTemporaryDir home;
    if (!home.isValid() || !QDir(home.path()).mkpath(QStringLiteral("Music"))) {
        std::fprintf(stderr, "gallery: cannot create a temporary home folder\n");
        return 1;
    }
    const QByteArray homePath = home.path().toUtf8();
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_RUNTIME_DIR", homePath.constData(), 1);
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_MUSIC_DIR"}) {
        unsetenv(variable);
    }
    QApplication app(argc, argv);
    QApplication::setStyle(new WinCustomStyle());
    QApplication::setQuitOnLastWindowClosed(false);
    InitUiResources();
    // Nothing the windows do may open a browser or wait for an answer.
    AppUtils::SetBrowserOpener([](const QUrl&) { return true; });
    const auto prompts = uitest::ScriptedPrompts::Install();

    bool check = false;
    QString folder = QStringLiteral("gallery");
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--check")) {
            check = true;
        } else if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size()) {
            folder = arguments[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--out FOLDER] [--check]\n", argv[0]);
            return 64;
        }
    }
    QTemporaryDir scratch;
    if (check) {
        folder = scratch.path();
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "gallery: cannot create %s\n", folder.toUtf8().constData());
        return 1;
    }

    const std::vector<gallery::Entry> entries = gallery::Entries();
    int failures = 0;
    int layoutFaults = 0;
    int unchecked = 0;
    for (const gallery::Entry& entry : entries) {
        failures += gallery::Draw(
                        entry, folder, layoutFaults, unchecked,
                        [&prompts] { return static_cast<int>(prompts->boxTexts.size() + prompts->folderAsks.size()); })
                        ? 0
                        : 1;
    }
    gallery::WriteIndex(folder, entries);

    if (check) {
        // A window the screen could not hold was not checked: that is no pass.
        failures += layoutFaults + unchecked;
        for (const gallery::Entry& entry : entries) {
            const QString path = folder + "/" + QString::fromStdString(entry.name) + ".png";
            if (!QFile::exists(path) || gallery::IsBlank(QImage(path))) {
                std::fprintf(stderr, "gallery: %s is missing or blank\n", path.toUtf8().constData());
                ++failures;
            }
        }
        if (!QFile::exists(folder + "/index.html")) {
            std::fprintf(stderr, "gallery: no index\n");
            ++failures;
        }
    }
    Prompts::Install(nullptr);
    std::printf("gallery: %zu windows in %s, %d failed, %d layout and keyboard faults\n", entries.size(),
                folder.toUtf8().constData(), failures, layoutFaults);
    if (unchecked > 0) {
        std::printf(
            "gallery: %d windows not checked for room: the screen is smaller than they need (run on a "
            "larger screen, see docs/testing.md)\n",
            unchecked);
    }
    return failures == 0 ? 0 : 1;
}
