/*
 * Fits texts to a pixel width in the given font's metrics: ElideStrings cuts over-wide list
 * entries in place and appends an ellipsis, while WrapText breaks a text at blanks into lines
 * joined by a separator.
 */
#include "ui/AppUtils.h"

#include <QFontMetrics>

namespace AppUtils {

namespace {
constexpr int kMinimumElidedLength = 15;
const QString kEllipsis = QStringLiteral("...");
}  // namespace

void ElideStrings(const QFont& font, QStringList& list, int maxWidth) {
    const QFontMetrics metrics(font);
    const int ellipsisWidth = metrics.horizontalAdvance(kEllipsis);
    for (QString& entry : list) {
        if (metrics.horizontalAdvance(entry) <= maxWidth) {
            continue;
        }
        // Entries at or under 15 characters stop being cut, so the result can stay wider than
        // maxWidth.
        while (entry.size() > kMinimumElidedLength && metrics.horizontalAdvance(entry) + ellipsisWidth > maxWidth) {
            entry.chop(1);
        }
        entry = entry.trimmed() + kEllipsis;
    }
}

QString WrapText(const QFont& font, const QString& text, int maxWidth, const QString& separator) {
    const QFontMetrics metrics(font);
    // The test is strict: a text exactly maxWidth wide goes through the wrapping loop.
    if (metrics.horizontalAdvance(text) < maxWidth) {
        return text;
    }
    QString result;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        // A first word wider than the whole width starts the first line rather than leaving it empty.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + word) > maxWidth) {
            result += line + separator;
            line.clear();
        }
        line += word + QLatin1Char(' ');
    }
    // The last line keeps the blank after its final word.
    return result + line;
}

}  // namespace AppUtils
