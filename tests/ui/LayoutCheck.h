// Finds layout faults in a shown window: a widget its layout gave less room than it needs (a cut
// button or text, a word-wrapped label shorter than its lines), one that reaches outside its
// parent or the window, or a frameless form or panel that indents its content again inside a
// margin (out of line with the titles beside it). Used by the window tests and by the gallery's check of every window.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

#include "ui/common/WinCustomStyle.h"

namespace uitest {

namespace layoutcheck {

inline QString Describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            name = QStringLiteral("label \"%1\"").arg(label->text().left(40));
        } else {
            name = QString::fromLatin1(widget->metaObject()->className());
        }
    }
    return name;
}

// The pages of a tab widget are held by a stack of its own: what they show is the window's content,
// laid out by the window's rules.
inline bool IsPageStack(const QWidget* widget) {
    return qobject_cast<const QStackedWidget*>(widget) != nullptr &&
           qobject_cast<const QTabWidget*>(widget->parentWidget()) != nullptr;
}

// Parts of compound widgets (tab bars, combo-box pop-ups) and whatever scrolls inside a scroll
// area lay themselves out by their own rules.
inline bool IsInternal(const QWidget* widget, const QWidget* window) {
    if (widget->objectName().startsWith(QLatin1String("qt_"))) {
        return true;
    }
    for (const QWidget* above = widget->parentWidget(); above != nullptr && above != window;
         above = above->parentWidget()) {
        if (IsPageStack(above)) {
            continue;
        }
        if (qobject_cast<const QAbstractScrollArea*>(above) != nullptr ||
            qobject_cast<const QComboBox*>(above) != nullptr || above->objectName().startsWith(QLatin1String("qt_"))) {
            return true;
        }
    }
    return false;
}

// The height the widget needs at its width: the least its layout can do with (a word-wrapped
// label: all of its lines). A tab widget or a stack asks for the height that each of its pages
// would like to have, the pages not shown too; what it needs is the room of the page it shows,
// which is checked as a widget of its own.
inline int NeededHeight(const QWidget* widget) {
    const QWidgetItem item(const_cast<QWidget*>(widget));
    if (!widget->hasHeightForWidth() || qobject_cast<const QTabWidget*>(widget) != nullptr ||
        qobject_cast<const QStackedWidget*>(widget) != nullptr) {
        return item.minimumSize().height();
    }
    return std::max(item.minimumSize().height(), item.minimumHeightForWidth(widget->width()));
}

// A widget drawn without a frame of its own (no group box, scroll area, tab widget or framed
// frame): its content lines up with what its parent shows beside it.
inline bool IsPlain(const QWidget* widget) {
    const auto* frame = qobject_cast<const QFrame*>(widget);
    return qobject_cast<const QGroupBox*>(widget) == nullptr &&
           qobject_cast<const QAbstractScrollArea*>(widget) == nullptr &&
           qobject_cast<const QTabWidget*>(widget) == nullptr &&
           (frame == nullptr || frame->frameShape() == QFrame::NoFrame);
}

// The left margin by which the layout indents what it holds (a stacked layout gives its pages
// its whole rectangle, whatever its margins say).
inline int LeftIndent(const QLayout* layout) {
    return qobject_cast<const QStackedLayout*>(layout) != nullptr ? 0 : layout->contentsMargins().left();
}

// The left margins of the layouts that hold the widget in its parent (the parent's layout and
// the nested layouts down to the widget's own row); -1 when no layout holds it.
inline int HoldingLeftMargin(const QLayout* layout, const QWidget* widget) {
    if (layout == nullptr) {
        return -1;
    }
    for (int index = 0; index < layout->count(); ++index) {
        const QLayoutItem* item = const_cast<QLayout*>(layout)->itemAt(index);
        if (item->widget() == widget) {
            return LeftIndent(layout);
        }
        if (const QLayout* nested = const_cast<QLayoutItem*>(item)->layout()) {
            const int inner = HoldingLeftMargin(nested, widget);
            if (inner >= 0) {
                return LeftIndent(layout) + inner;
            }
        }
    }
    return -1;
}

// The plain widget above this one whose layouts already indent it, when this widget's layout
// indents its content once more (a form or panel out of line with the titles beside it); else null.
inline const QWidget* DoubleIndent(const QWidget* widget, const QWidget* window) {
    if (widget == window || !IsPlain(widget) || widget->layout() == nullptr || LeftIndent(widget->layout()) <= 0) {
        return nullptr;
    }
    for (const QWidget* inner = widget; inner != window;) {
        const QWidget* above = inner->parentWidget();
        if (above == nullptr) {
            return nullptr;
        }
        if (HoldingLeftMargin(above->layout(), inner) > 0) {
            return above;
        }
        if (above == window || !IsPlain(above)) {
            return nullptr;
        }
        inner = above;
    }
    return nullptr;
}

// Whether the window has the room its layout asks for at the window's width.
inline bool HasItsRoom(const QWidget* window) {
    const QLayout* layout = window->layout();
    if (layout == nullptr) {
        return true;
    }
    const QSize minimum = layout->totalMinimumSize();
    const int height = layout->hasHeightForWidth()
                           ? std::max(minimum.height(), layout->totalHeightForWidth(window->width()))
                           : minimum.height();
    return window->width() >= minimum.width() && window->height() >= height;
}

// What the window needs at its width at the least, its frame included: a layout whose heights follow
// its width (wrapped lines) needs their height at that width.
inline QSize NeededWindowSize(const QWidget* window) {
    QSize needed = window->minimumSize();
    if (const QLayout* layout = window->layout()) {
        needed = needed.expandedTo(layout->totalMinimumSize());
        if (layout->hasHeightForWidth()) {
            needed.setHeight(std::max(needed.height(), layout->totalMinimumHeightForWidth(window->width())));
        }
    }
    return needed + (window->frameGeometry().size() - window->size());
}

}  // namespace layoutcheck

// Whether the screen the window is on offers the room the window needs. A window the screen cannot
// hold is made as small as the screen (AppUtils::ShowAndPositionInCenter), and what its layout
// then squeezes is the screen's doing: such a window's room cannot be checked on that screen.
inline bool ScreenHasRoomFor(const QWidget* window, QSize* needed = nullptr, QSize* offered = nullptr) {
    const QSize needs = layoutcheck::NeededWindowSize(window);
    const QScreen* screen = window->screen();
    const QSize available = screen != nullptr ? screen->availableGeometry().size() : needs;
    if (needed != nullptr) {
        *needed = needs;
    }
    if (offered != nullptr) {
        *offered = available;
    }
    return needs.width() <= available.width() && needs.height() <= available.height();
}

// Lets a shown window take the size its layout asks for. A window manager answers a resize late,
// and may first confirm the size the window had when it was mapped: until its answers are in, the
// window is laid out for a size it no longer asks for. Waits until the window has the room its
// layout needs (at most the given time, as a window may really be too small), then lets the last
// posted events run.
inline void WaitForLayout(QWidget* window, int milliseconds = 1000) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    (void)QTest::qWaitFor([window] { return layoutcheck::HasItsRoom(window); }, milliseconds);
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// One line per fault; empty when the window is laid out soundly. The window must have been shown
// and laid out (show it and let WaitForLayout run first).
inline QStringList LayoutFaults(const QWidget* window) {
    QStringList faults;
    const QRect windowRect = window->rect();
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window) || widget->isWindow() || layoutcheck::IsInternal(widget, window)) {
            continue;
        }
        const QString name = layoutcheck::Describe(widget);
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!windowRect.contains(inWindow)) {
            faults << QStringLiteral("%1 reaches outside the window (%2,%3 %4x%5 in %6x%7)")
                          .arg(name)
                          .arg(inWindow.x())
                          .arg(inWindow.y())
                          .arg(inWindow.width())
                          .arg(inWindow.height())
                          .arg(windowRect.width())
                          .arg(windowRect.height());
        } else if (!widget->parentWidget()->rect().contains(widget->geometry())) {
            faults << QStringLiteral("%1 is cut by %2").arg(name, layoutcheck::Describe(widget->parentWidget()));
        }
        // What a layout must give the widget at the least (its minimum size or, for most widgets,
        // its minimum size hint).
        const QSize minimum = QWidgetItem(const_cast<QWidget*>(widget)).minimumSize();
        const int neededHeight = layoutcheck::NeededHeight(widget);
        if (widget->width() < minimum.width()) {
            faults << QStringLiteral("%1 is %2 wide, needs %3").arg(name).arg(widget->width()).arg(minimum.width());
        }
        if (widget->height() < neededHeight) {
            faults << QStringLiteral("%1 is %2 high, needs %3").arg(name).arg(widget->height()).arg(neededHeight);
        }
        if (const QWidget* outer = layoutcheck::DoubleIndent(widget, window)) {
            faults << QStringLiteral("%1 indents its content by %2 px inside the margin of %3")
                          .arg(name)
                          .arg(widget->layout()->contentsMargins().left())
                          .arg(layoutcheck::Describe(outer));
        }
    }
    return faults;
}

// Draws with the program's own style (wider push buttons) for as long as it lives; the style the
// application had comes back afterwards.
class ProgramStyle {
public:
    ProgramStyle() : _previous(QApplication::style()->name()) { QApplication::setStyle(new WinCustomStyle()); }
    ~ProgramStyle() { QApplication::setStyle(_previous); }
    ProgramStyle(const ProgramStyle&) = delete;
    ProgramStyle& operator=(const ProgramStyle&) = delete;

private:
    QString _previous;
};

}  // namespace uitest
