/*
 * Keeps three display names in one function-local static array that first holds the untranslated
 * source texts. The accessors return copies, so a call made before Translate yields the source
 * text. Translate overwrites each entry from the installed translators.
 */
#include "ui/common/DisplayNames.h"

#include <QCoreApplication>

#include <array>

namespace {

struct SourceText {
    const char* text;
    const char* comment;  // also tells the two service names apart in the catalogue
};

enum Name { kApplication, kService, kFullService, kNameCount };

// The main window's texts.
constexpr char kContext[] = "MainWindow";
// The order must follow the Name enum, because both are indexed together. The two identical
// service texts get separate catalogue entries only through their comments.
constexpr std::array<SourceText, kNameCount> kSources = {{
    QT_TRANSLATE_NOOP3("MainWindow", "Tunepost", "Application name in window title and in strings"),
    QT_TRANSLATE_NOOP3("MainWindow", "Orvella", "Service name visible in windows and other strings"),
    QT_TRANSLATE_NOOP3("MainWindow", "Orvella", "Full service name visible in windows and other strings"),
}};

std::array<QString, kNameCount>& Names() {
    static std::array<QString, kNameCount> names = {QString::fromUtf8(kSources[kApplication].text),
                                                    QString::fromUtf8(kSources[kService].text),
                                                    QString::fromUtf8(kSources[kFullService].text)};
    return names;
}

}  // namespace

namespace DisplayNames {

QString ApplicationName() { return Names()[kApplication]; }
QString ServiceName() { return Names()[kService]; }
QString FullServiceName() { return Names()[kFullService]; }

void Translate() {
    for (int name = 0; name < kNameCount; ++name) {
        // Translation always starts from the source text, not from the current value, so calling
        // Translate again after the translators change gives the new language.
        Names()[name] = QCoreApplication::translate(kContext, kSources[name].text, kSources[name].comment);
    }
}

}  // namespace DisplayNames
