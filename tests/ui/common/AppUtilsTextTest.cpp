#include <QFont>
#include <QFontMetrics>
#include <QStringList>

#include <gtest/gtest.h>

#include "ui/common/AppUtils.h"

namespace {

class AppUtilsTextTest : public ::testing::Test {
protected:
    int Width(const QString& text) const { return QFontMetrics(font).horizontalAdvance(text); }

    QFont font{"DejaVu Sans", 9};
};

TEST_F(AppUtilsTextTest, ElideShortensOnlyWhatIsTooWide) {
    const QString fits = "Fits";
    const QString longLine = "50% - The Long and Winding Road to Somewhere Far Away";
    const QString shortButWide = "12% - Tiny";  // ten characters, below the floor
    QStringList list = {fits, longLine, shortButWide};
    const int width = Width("50% - The Long and Wind");
    AppUtils::ElideStrings(font, list, width);

    EXPECT_EQ(fits, list[0]);
    ASSERT_TRUE(list[1].endsWith("..."));
    const QString kept = list[1].chopped(3);
    EXPECT_TRUE(longLine.startsWith(kept));
    EXPECT_LE(Width(list[1]), width);
    EXPECT_GT(Width(longLine.left(kept.size() + 1) + "..."), width) << "as long as fits";

    // At a width narrower than anything, lines stop at 15 characters and still get "...".
    QStringList narrow = {longLine, shortButWide};
    AppUtils::ElideStrings(font, narrow, 5);
    EXPECT_EQ(QString("50% - The Long..."), narrow[0]);
    EXPECT_EQ(shortButWide + "...", narrow[1]);
}

TEST_F(AppUtilsTextTest, ElideTrimsTheBlankBeforeTheDots) {
    QStringList list = {"abcdefghijklmno pqrstuvwxyz"};
    AppUtils::ElideStrings(font, list, Width("abcdefghijklmno p") - 1 + Width("...") - Width("p"));
    EXPECT_EQ(QString("abcdefghijklmno..."), list[0]);
}

TEST_F(AppUtilsTextTest, WrapBreaksAtBlanksWithinTheWidth) {
    const QString text = "You have more than the 20,000 maximum songs allowed. Not all of your songs will be added.";
    EXPECT_EQ(text, AppUtils::WrapText(font, text, Width(text) + 1, "<br/>"));

    const int width = Width("You have more than the");
    const QString wrapped = AppUtils::WrapText(font, text, width, "<br/>");
    const QStringList lines = wrapped.split("<br/>");
    ASSERT_GT(lines.size(), 2);
    for (const QString& line : lines) {
        EXPECT_LE(Width(line.trimmed()), width) << line.toStdString();
        EXPECT_TRUE(line.endsWith(' '));  // every word is followed by a blank
    }
    EXPECT_EQ(text.split(' '), wrapped.split("<br/>").join("").trimmed().split(' '));

    // A first word wider than the width does not leave an empty first line.
    const QString longWord = AppUtils::WrapText(font, "Extraordinarily long", 10, "|");
    EXPECT_EQ(QString("Extraordinarily |long "), longWord);
}

// The panels fit the same texts every second, and what was fitted is kept: by font, width and
// separator, so that a change of any of them fits the text anew.
TEST_F(AppUtilsTextTest, AFittedTextIsKeptForItsFontWidthAndSeparatorOnly) {
    const QString text = "You have more than the 20,000 maximum songs allowed. Not all of your songs will be added.";
    const int width = Width("You have more than the");
    const QString wrapped = AppUtils::WrapText(font, text, width, "<br/>");
    EXPECT_EQ(wrapped, AppUtils::WrapText(font, text, width, "<br/>"));
    EXPECT_EQ(wrapped.count("<br/>"), AppUtils::WrapText(font, text, width, "|").count('|'));
    EXPECT_EQ(text, AppUtils::WrapText(font, text, Width(text) + 1, "<br/>"));
    QFont larger = font;
    larger.setPointSize(font.pointSize() * 2);
    EXPECT_GT(AppUtils::WrapText(larger, text, width, "<br/>").count("<br/>"), wrapped.count("<br/>"));
    EXPECT_EQ(wrapped, AppUtils::WrapText(font, text, width, "<br/>"));  // the first font again

    const QString line = "50% - The Long and Winding Road to Somewhere Far Away";
    QStringList narrow = {line};
    AppUtils::ElideStrings(font, narrow, Width("50% - The Long and Wind"));
    QStringList again = {line};
    AppUtils::ElideStrings(font, again, Width("50% - The Long and Wind"));
    EXPECT_EQ(narrow, again);
    QStringList wide = {line};
    AppUtils::ElideStrings(font, wide, Width(line));
    EXPECT_EQ(wide[0], line);
    QStringList inLarger = {line};
    AppUtils::ElideStrings(larger, inLarger, Width("50% - The Long and Wind"));
    EXPECT_LT(inLarger[0].size(), narrow[0].size());
}

}  // namespace
