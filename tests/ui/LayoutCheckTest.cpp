// The layout check judges what a person sees: a window squeezed below the size its layout would
// like (a screen smaller than that, as a 1024x768 one under X) is no fault while every widget keeps
// its minimum, what the pages of a tab widget hold is checked like the rest of the window, and a
// window larger than its screen is told apart from a window that cuts its own content.
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <gtest/gtest.h>

#include "LayoutCheck.h"

namespace {

const char* const kLongText =
    "Songs that are added to the folders you chose are uploaded on their own, as soon as they are "
    "found. Songs that are changed are uploaded again, and songs that are removed stay in your "
    "online library until you remove them there.";

// Options in small: a tab widget whose shown page holds a list (it would like more room than it
// needs) and lines that wrap, and a second page.
class TabbedWindow {
public:
    TabbedWindow() {
        auto* layout = new QVBoxLayout(&window);
        tabs = new QTabWidget(&window);
        tabs->setObjectName("tabs");
        layout->addWidget(tabs);
        auto* page = new QWidget;
        page->setObjectName("page");
        auto* pageLayout = new QVBoxLayout(page);
        list = new QListWidget(page);
        list->setObjectName("list");
        list->addItems({"Music", "live"});
        pageLayout->addWidget(list);
        lines = new QLabel(kLongText, page);
        lines->setObjectName("lines");
        lines->setWordWrap(true);
        pageLayout->addWidget(lines);
        tabs->addTab(page, "Upload");
        auto* other = new QWidget;
        auto* otherLayout = new QVBoxLayout(other);
        otherLayout->addWidget(new QLabel("Version 1.0", other));
        tabs->addTab(other, "About");
        window.setFixedWidth(320);
        window.show();
        uitest::WaitForLayout(&window);
    }

    // The window at the given height, laid out for it.
    void SetHeight(int height) {
        window.resize(window.width(), height);
        uitest::WaitForLayout(&window, 0);
    }

    // The least height at which the shown page keeps every widget's minimum (all of its lines).
    int LeastHeight() {
        return window.height() - tabs->widget(0)->height() +
               tabs->widget(0)->layout()->totalMinimumHeightForWidth(tabs->widget(0)->width());
    }

    QDialog window;
    QTabWidget* tabs = nullptr;
    QListWidget* list = nullptr;
    QLabel* lines = nullptr;
};

TEST(LayoutCheckTest, AWindowBelowItsPreferredSizeIsAFaultOnlyWhereAWidgetLosesItsMinimum) {
    TabbedWindow shown;
    const int preferred = shown.window.layout()->totalHeightForWidth(shown.window.width());
    const int least = std::max(shown.LeastHeight(), shown.window.minimumHeight());
    ASSERT_LT(least + 40, preferred) << "the list would like more room than it needs";

    // At its preferred height and down to the least, the list gives way and nothing is cut.
    for (const int height : {preferred, (preferred + least) / 2, least}) {
        SCOPED_TRACE(height);
        shown.SetHeight(height);
        ASSERT_EQ(height, shown.window.height());
        EXPECT_GE(shown.lines->height(), shown.lines->heightForWidth(shown.lines->width()));
        const QStringList faults = uitest::LayoutFaults(&shown.window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }

    // Lower than that the wrapped lines lose room: the check names them, inside the tab.
    shown.SetHeight(shown.window.minimumHeight());
    ASSERT_LT(shown.lines->height(), shown.lines->heightForWidth(shown.lines->width()));
    const QStringList faults = uitest::LayoutFaults(&shown.window);
    EXPECT_TRUE(faults.filter(QRegularExpression("^lines is \\d+ high, needs \\d+$")).size() == 1)
        << faults.join('\n').toStdString();
}

// A window's room is checked only on a screen that can hold it: a window that needs more than the
// screen offers is squeezed to the screen, whatever its layout.
TEST(LayoutCheckTest, AWindowLargerThanItsScreenIsToldApart) {
    TabbedWindow fits;
    QSize needed;
    QSize offered;
    EXPECT_TRUE(uitest::ScreenHasRoomFor(&fits.window, &needed, &offered));
    EXPECT_EQ(offered, fits.window.screen()->availableGeometry().size());
    EXPECT_GE(needed.height(), fits.LeastHeight());

    TabbedWindow tooLarge;
    tooLarge.lines->setMinimumHeight(offered.height() + 100);
    tooLarge.SetHeight(offered.height());
    EXPECT_FALSE(uitest::ScreenHasRoomFor(&tooLarge.window, &needed, &offered));
    EXPECT_GT(needed.height(), offered.height());
}

}  // namespace
