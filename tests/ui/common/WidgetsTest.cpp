#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ui/common/ClickableLabel.h"
#include "ui/common/WinCustomStyle.h"

namespace {

TEST(WinCustomStyleTest, PushButtonsAreSixteenPixelsWiderThanFusion) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    WinCustomStyle custom;
    QPushButton plain("OK");
    plain.setStyle(fusion.get());
    QPushButton styled("OK");
    styled.setStyle(&custom);
    EXPECT_EQ(plain.sizeHint().width() + 16, styled.sizeHint().width());
    EXPECT_EQ(plain.sizeHint().height(), styled.sizeHint().height());

    QCheckBox plainBox("Stay signed in");
    plainBox.setStyle(fusion.get());
    QCheckBox styledBox("Stay signed in");
    styledBox.setStyle(&custom);
    EXPECT_EQ(plainBox.sizeHint(), styledBox.sizeHint()) << "other widgets are left alone";
}

TEST(ClickableLabelTest, TextClickTogglesTheBoxAndLinkClickOnlyOpensTheLink) {
    QWidget window;
    QCheckBox box(&window);
    ClickableLabel text(&window);
    text.setText("Stay signed in");
    text.move(20, 0);
    ClickableLabel link(&window);
    link.setText("<a href=\"help\">Learn more</a>");
    link.move(20, 40);
    QObject::connect(&text, &ClickableLabel::labelClicked, &box, &QCheckBox::toggle);
    QObject::connect(&link, &ClickableLabel::labelClicked, &box, &QCheckBox::toggle);
    text.adjustSize();
    link.adjustSize();
    window.resize(300, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy textClicks(&text, &ClickableLabel::labelClicked);
    QTest::mouseClick(&text, Qt::LeftButton, {}, text.rect().center());
    EXPECT_EQ(1, textClicks.count());
    EXPECT_TRUE(box.isChecked());

    QSignalSpy linkClicks(&link, &ClickableLabel::labelClicked);
    QSignalSpy opened(&link, &QLabel::linkActivated);
    QTest::mouseClick(&link, Qt::LeftButton, {}, link.rect().center());
    ASSERT_EQ(1, opened.count());
    EXPECT_EQ(QString("help"), opened.at(0).at(0).toString());
    EXPECT_EQ(0, linkClicks.count());
    EXPECT_TRUE(box.isChecked()) << "the box stays as it was";
}

}  // namespace
