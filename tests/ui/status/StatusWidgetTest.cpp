#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/status/StatusWidget.h"

namespace {

// A status source whose answers the test sets.
class ScriptedStatus : public Status {
public:
    void refresh() override { ++refreshes; }
    QString getStatusText() override { return text; }
    int getProgress() override { return progress; }
    QString getBottomText(const QFont&, int width) override {
        widths.push_back(width);
        return bottom;
    }
    QString getBottomToolTip() override { return tip; }
    int getRefreshInterval() override { return interval; }
    bool isProgressVisible() override { return progressVisible; }
    bool isVisible() override { return visible; }

    int refreshes = 0;
    std::vector<int> widths;  // of every getBottomText
    QString text = "Status <b>line</b>";
    QString bottom = "<a href=\"#x\">bottom</a>";
    QString tip;
    int progress = 0;
    int interval = 1000;
    bool progressVisible = true;
    bool visible = true;
};

// Counts the tool tip changes the label is told of.
class ToolTipChanges : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        changes += event->type() == QEvent::ToolTipChange ? 1 : 0;
        return false;
    }
    int changes = 0;
};

// The refresh once a second sets the bottom line's tool tip only when it changed: setting one tells
// the label of a change even when the text is the same.
TEST(StatusWidgetTest, TheBottomToolTipIsSetOnlyWhenItChanged) {
    StatusWidget widget(nullptr);
    auto* bottom = widget.findChild<QLabel*>("ui_bottomStatusLabel");
    ASSERT_NE(bottom, nullptr);
    ToolTipChanges told;
    bottom->installEventFilter(&told);
    auto* source = new ScriptedStatus;
    source->tip = "the whole folder";
    widget.setStatus(source);
    EXPECT_EQ(bottom->toolTip(), "the whole folder");
    EXPECT_EQ(told.changes, 1);
    for (int second = 0; second < 3; ++second) {
        widget.updateStatus();
    }
    EXPECT_EQ(told.changes, 1);
    source->tip = "another folder";
    widget.updateStatus();
    EXPECT_EQ(bottom->toolTip(), "another folder");
    source->tip.clear();
    widget.updateStatus();
    widget.updateStatus();
    EXPECT_EQ(bottom->toolTip(), "");
    EXPECT_EQ(told.changes, 3);
}

TEST(StatusWidgetTest, ShowsTheSourceAndPolls) {
    StatusWidget widget(nullptr);
    auto* bar = widget.findChild<QProgressBar*>("ui_statusProgressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->maximum(), 100);
    // No source: nothing happens.
    widget.updateStatus();
    EXPECT_FALSE(widget.pollTimer().isActive());

    auto* source = new ScriptedStatus;
    source->progress = -1;
    std::vector<Status*> updates;
    QObject::connect(&widget, &StatusWidget::statusUpdated, [&updates](Status& status) { updates.push_back(&status); });
    widget.show();
    widget.setStatus(source);
    EXPECT_EQ(source->refreshes, 1);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);  // busy indicator
    EXPECT_EQ(widget.findChild<QLabel*>("ui_statusLabel")->text(), source->text);
    EXPECT_EQ(widget.findChild<QLabel*>("ui_bottomStatusLabel")->text(), source->bottom);
    EXPECT_EQ(updates, std::vector<Status*>{source});

    source->progress = 50;
    widget.updateStatus();
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 50);
    EXPECT_TRUE(widget.isVisible());

    source->progressVisible = false;
    source->visible = false;
    widget.updateStatus();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(widget.isHidden());
}

TEST(StatusWidgetTest, OnePendingPollPerPanel) {
    StatusWidget widget(nullptr);
    auto* source = new ScriptedStatus;
    source->interval = 60000;
    // An owner that sets the source and then updates it itself still has one poll pending.
    widget.setStatus(source);
    widget.updateStatus();
    EXPECT_TRUE(widget.pollTimer().isActive());
    EXPECT_TRUE(widget.pollTimer().isSingleShot());
    EXPECT_EQ(widget.pollTimer().interval(), 60000);
    // The timer firing runs exactly one update, which re-arms it.
    QMetaObject::invokeMethod(const_cast<QTimer*>(&widget.pollTimer()), "timeout", Qt::DirectConnection);
    EXPECT_EQ(source->refreshes, 3);
    EXPECT_TRUE(widget.pollTimer().isActive());
}

// A panel's poll refreshes every panel that polls at least as often, so that the panels refresh in
// one pass from then on; a panel polled on a longer interval keeps its own.
TEST(StatusWidgetTest, APollRefreshesThePanelsThatPollAtLeastAsOften) {
    StatusWidget first(nullptr);
    StatusWidget second(nullptr);
    StatusWidget slow(nullptr);
    auto* firstSource = new ScriptedStatus;
    auto* secondSource = new ScriptedStatus;
    auto* slowSource = new ScriptedStatus;
    slowSource->interval = 60000;
    first.setStatus(firstSource);
    second.setStatus(secondSource);
    slow.setStatus(slowSource);
    auto poll = [](StatusWidget& panel) {
        QMetaObject::invokeMethod(const_cast<QTimer*>(&panel.pollTimer()), "timeout", Qt::DirectConnection);
    };

    poll(first);
    EXPECT_EQ(firstSource->refreshes, 2);
    EXPECT_EQ(secondSource->refreshes, 2);
    EXPECT_EQ(slowSource->refreshes, 1);
    poll(second);
    EXPECT_EQ(firstSource->refreshes, 3);
    EXPECT_EQ(secondSource->refreshes, 3);
    EXPECT_EQ(slowSource->refreshes, 1);
    EXPECT_TRUE(first.pollTimer().isActive());
    EXPECT_TRUE(second.pollTimer().isActive());
    // A panel polled on a long interval takes the others along.
    poll(slow);
    EXPECT_EQ(slowSource->refreshes, 2);
    EXPECT_EQ(firstSource->refreshes, 4);
}

// A poll that finds the same texts and numbers changes nothing in the window: nothing is painted
// or laid out again; a changed text is.
TEST(StatusWidgetTest, APollThatFindsNothingNewChangesNothing) {
    StatusWidget widget(nullptr);
    auto* source = new ScriptedStatus;
    source->progress = 40;
    widget.setStatus(source);
    widget.resize(300, 120);
    widget.show();
    // What the first show and layout leave to paint (Qt paints a new window twice).
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }

    struct Repaints : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint || event->type() == QEvent::LayoutRequest ? 1 : 0;
            return false;
        }
        int count = 0;
    } repaints;
    widget.installEventFilter(&repaints);
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        child->installEventFilter(&repaints);
    }
    for (int i = 0; i < 3; ++i) {
        widget.updateStatus();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(repaints.count, 0);

    source->text = "Another <b>line</b>";
    widget.updateStatus();
    QCoreApplication::processEvents();
    EXPECT_GT(repaints.count, 0);
}

// The bottom lines are wrapped to the label's width: they are fitted again whenever the layout
// changes that width (the first update comes before the panel is laid out), and the label's width
// never follows its text.
TEST(StatusWidgetTest, BottomLinesFollowTheWidthTheLayoutGives) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* widget = new StatusWidget(&window);
    layout->addWidget(widget);
    auto* source = new ScriptedStatus;
    source->bottom = QString(200, QChar('x'));  // one long unbreakable line
    widget->setStatus(source);
    const auto* bottom = widget->findChild<QLabel*>("ui_bottomStatusLabel");

    window.resize(420, 200);
    window.show();
    uitest::DeliverQueued();
    ASSERT_FALSE(source->widths.empty());
    EXPECT_EQ(bottom->width(), source->widths.back());
    EXPECT_LE(bottom->width(), 420);

    window.resize(260, 200);
    uitest::DeliverQueued();
    EXPECT_LE(bottom->width(), 260) << "the label's width does not follow its text";
    EXPECT_EQ(bottom->width(), source->widths.back());
    const std::size_t fits = source->widths.size();
    widget->updateStatus();
    EXPECT_EQ(bottom->width(), source->widths.back()) << "a poll fits the lines to the same width";
    EXPECT_EQ(fits + 1, source->widths.size());
}

TEST(StatusWidgetTest, LinksAreReEmitted) {
    StatusWidget widget(nullptr);
    QStringList links;
    QObject::connect(&widget, &StatusWidget::openStatusLink, [&links](const QString& link) { links.append(link); });
    emit widget.findChild<QLabel*>("ui_statusLabel")->linkActivated("#status");
    emit widget.findChild<QLabel*>("ui_bottomStatusLabel")->linkActivated("#bottom");
    EXPECT_EQ(links, (QStringList{"#status", "#bottom"}));
}

}  // namespace
