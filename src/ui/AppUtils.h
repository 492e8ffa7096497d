// Free functions that the windows share.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace AppUtils {

// Shortens every entry wider than maxWidth pixels (in the font's metrics): characters go from its
// end, never below 15 characters, until it fits together with "..."; it is then trimmed and gets
// "..." appended. Entries that fit stay as they are.
void ElideStrings(const QFont& font, QStringList& list, int maxWidth);

// Breaks the text at single blanks into lines no wider than maxWidth where the words allow, joined
// by the separator; a text narrower than maxWidth comes back unchanged. Every word of a wrapped
// text is followed by a blank.
QString WrapText(const QFont& font, const QString& text, int maxWidth, const QString& separator);

}  // namespace AppUtils
