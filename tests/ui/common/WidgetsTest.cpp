#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ui/common/ClickableLabel.h"
#include "ui/common/LinkLabel.h"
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

// The link that has the keyboard is drawn in the colours of selected text, not only inside a
// hairline frame.
TEST(WinCustomStyleTest, TheLinkWithTheKeyboardIsMarkedLikeSelectedText) {
    WinCustomStyle style;
    QWidget window;
    window.setStyle(&style);
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton("Before", &window);
    auto* label = new LinkLabel(&window);
    label->setStyle(&style);
    label->setText("Read the <a href=\"#help\">help page</a>");
    layout->addWidget(before);
    layout->addWidget(label);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QColor highlight = label->palette().color(QPalette::Active, QPalette::Highlight);
    const auto marked = [&] {
        const QImage picture = label->grab().toImage();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                count += picture.pixelColor(x, y) == highlight ? 1 : 0;
            }
        }
        return count;
    };
    before->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(marked(), 0);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), label);
    EXPECT_GT(marked(), 100) << "the link is not marked";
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

// A window with a button above and below a label of two links, shown and active.
class LinkLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&above);
        layout->addWidget(&label);
        layout->addWidget(&below);
        label.setText("Choose <a href=\"#one\">one</a> or <a href=\"#two\">two</a>");
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        above.setFocus(Qt::TabFocusReason);
    }
    // Lets the label be painted (where it follows a new text) and what that queued run.
    static void Settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        }
    }
    QWidget* Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        return QApplication::focusWidget();
    }
    QStringList Opened() const {
        QStringList links;
        for (const QList<QVariant>& call : opened) {
            links << call.at(0).toString();
        }
        return links;
    }

    QWidget window;
    QPushButton above{"Above"};
    LinkLabel label;
    QPushButton below{"Below"};
    QSignalSpy opened{&label, &QLabel::linkActivated};
};

// Tab enters at the first link, goes on to the second and then leaves; Shift+Tab comes back at
// the last one. Enter, Return and Space open the highlighted link, the one a click on it opens.
TEST_F(LinkLabelTest, TabReachesEachLinkAndEnterOrSpaceOpensIt) {
    EXPECT_EQ(Press(Qt::Key_Tab), &label);
    EXPECT_EQ(label.highlightedLink(), 0);
    Press(Qt::Key_Return);
    Press(Qt::Key_Space);
    EXPECT_EQ(Press(Qt::Key_Tab), &label);
    EXPECT_EQ(label.highlightedLink(), 1);
    Press(Qt::Key_Enter);
    Press(Qt::Key_Space);
    EXPECT_EQ(Opened(), (QStringList{"#one", "#one", "#two", "#two"}));
    EXPECT_EQ(Press(Qt::Key_Tab), &below);
    EXPECT_EQ(Press(Qt::Key_Tab, Qt::ShiftModifier), &label);
    EXPECT_EQ(label.highlightedLink(), 1);
    EXPECT_EQ(Press(Qt::Key_Tab, Qt::ShiftModifier), &label);
    EXPECT_EQ(label.highlightedLink(), 0);
    EXPECT_EQ(Press(Qt::Key_Tab, Qt::ShiftModifier), &above);
    EXPECT_EQ(opened.count(), 4) << "moving opens nothing";
}

// A status line that counts on keeps the keyboard on its link; one that loses its links hands the
// keyboard on to the next stop; a text without a link is no stop.
TEST_F(LinkLabelTest, ATextThatChangesKeepsTheHighlightedLinkOrHandsTheKeyboardOn) {
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    ASSERT_EQ(label.highlightedLink(), 1);
    label.setText("Now <a href=\"#one\">one</a> or <a href=\"#three\">three</a>");
    EXPECT_EQ(QApplication::focusWidget(), &label);
    EXPECT_EQ(label.highlightedLink(), 1);
    Press(Qt::Key_Space);
    EXPECT_EQ(Opened(), QStringList{"#three"});

    label.setText("Only <a href=\"#one\">one</a>");
    EXPECT_EQ(label.highlightedLink(), 0) << "the last link left";
    label.setText("Nothing to open");
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), &below);
    EXPECT_EQ(label.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Press(Qt::Key_Tab), &above);
    EXPECT_EQ(Press(Qt::Key_Tab), &below);
    EXPECT_EQ(opened.count(), 1);
}

// The text is set one way, whatever pointer is used: set through a QLabel pointer (as a form's
// getter may hand it out), a text with a link makes the label a Tab stop with its link
// highlighted, and one without a link hands the keyboard on and is no stop.
TEST_F(LinkLabelTest, ATextSetThroughAQLabelPointerCountsTheSame) {
    QLabel* plain = &label;
    plain->setText("Nothing to open");
    Settle();
    EXPECT_EQ(Press(Qt::Key_Tab), &below) << "no link, no stop";
    plain->setText("Now <a href=\"#one\">one</a>");
    Settle();
    EXPECT_EQ(Press(Qt::Key_Tab, Qt::ShiftModifier), &label) << "a link: a stop";
    EXPECT_EQ(label.highlightedLink(), 0);
    plain->setText("Now <a href=\"#one\">one</a> or <a href=\"#two\">two</a>");
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), &label);
    EXPECT_EQ(label.highlightedLink(), 0) << "a status line that counts on keeps its link";
    Press(Qt::Key_Return);
    EXPECT_EQ(Opened(), QStringList{"#one"});
    plain->setText("Nothing to open any more");
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), &below);
    EXPECT_EQ(Press(Qt::Key_Tab), &above);
}

// Leaving the window (for the one a link opened) and coming back leaves no link highlighted:
// Enter then opens nothing; Tab highlights a link again.
TEST_F(LinkLabelTest, LeavingTheWindowDropsTheHighlightedLink) {
    Press(Qt::Key_Tab);
    ASSERT_EQ(label.highlightedLink(), 0);
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.close();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Settle();
    EXPECT_EQ(label.highlightedLink(), -1);
    QTest::keyClick(&label, Qt::Key_Return);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(Press(Qt::Key_Tab, Qt::ShiftModifier), &above);
    EXPECT_EQ(Press(Qt::Key_Tab), &label);
    EXPECT_EQ(label.highlightedLink(), 0);
}

// A click opens its link without taking the keyboard; a disabled label is no stop and opens
// nothing.
TEST_F(LinkLabelTest, AClickTakesNoKeyboardAndADisabledLabelOpensNothing) {
    label.adjustSize();
    QTest::mouseClick(&label, Qt::LeftButton, {},
                      QPoint(label.fontMetrics().horizontalAdvance("Choose o"), label.height() / 2));
    EXPECT_EQ(Opened(), QStringList{"#one"});
    EXPECT_EQ(QApplication::focusWidget(), &above);

    label.setEnabled(false);
    EXPECT_EQ(Press(Qt::Key_Tab), &below);
    label.setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Return);
    Press(Qt::Key_Space);
    EXPECT_EQ(opened.count(), 1);
}

// The link of a clickable label is a stop of its own: Enter opens it and leaves the box alone.
TEST(ClickableLabelTest, ItsLinkIsATabStopThatOpensWithoutClickingTheBox) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* box = new QCheckBox(&window);
    auto* text = new ClickableLabel(&window);
    text->setText("Send reports - <a href=\"help\">Learn more</a>");
    text->setBuddy(box);
    layout->addWidget(box);
    layout->addWidget(text);
    QObject::connect(text, &ClickableLabel::labelClicked, box, &QCheckBox::click);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    box->setFocus(Qt::TabFocusReason);
    QSignalSpy opened(text, &QLabel::linkActivated);
    QTest::keyClick(box, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), text);
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClick(text, Qt::Key_Space);
    EXPECT_EQ(opened.count(), 2);
    EXPECT_FALSE(box->isChecked());
}

}  // namespace
