// Finds the faults that keep a window from being used by keyboard alone, pressing real keys in
// the shown window: Tab (or Shift+Tab) that stays in a widget, a Tab order that jumps up the
// window more than once a round (it should run from top to bottom, then start again), Shift+Tab
// not taking the same stops backwards, a stop that looks the same with and without the focus, and
// an arrow key between choices that opens a dialog. Used by the window tests and by the gallery's
// check of every window.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QRadioButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <functional>

#include "LayoutCheck.h"

namespace uitest {

namespace keyboardcheck {

inline QRect RectIn(const QWidget* window, const QWidget* widget) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Lets posted events (layout, repaint requests) run.
inline void Settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// Presses a key where the keyboard is; the focus widget afterwards (null when the focus left the
// window).
inline QWidget* Press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : window, key, modifiers);
    Settle();
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && focus->window() == window ? focus : nullptr;
}

inline QImage Picture(QWidget* window) { return window->grab().toImage(); }

// Presses Tab (Shift+Tab) and answers where the focus went. Tab through a label goes from link
// to link inside it first, so a label keeps the focus as long as the picture changes.
inline QWidget* NextStop(QWidget* window, Qt::KeyboardModifiers modifiers) {
    QWidget* current = QApplication::focusWidget();
    QImage before = Picture(window);
    for (int link = 0; link < 20; ++link) {
        QWidget* next = Press(window, Qt::Key_Tab, modifiers);
        if (next != current || qobject_cast<QLabel*>(current) == nullptr) {
            return next;
        }
        QImage after = Picture(window);
        if (after == before) {
            return next;
        }
        before = after;
    }
    return current;
}

}  // namespace keyboardcheck

// Makes the window the active one, so that it takes keys; false when it does not become active.
inline bool ActivateForKeys(QWidget* window) {
    if (!window->isVisible()) {
        window->show();
    }
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window, 2000)) {
        return false;
    }
    keyboardcheck::Settle();
    return true;
}

// The stops that Tab (backward: Shift+Tab) visits, from the focus widget on (the first stop of
// the window when none has the focus) until the focus comes back to where it started. Stops early
// where a key leaves the focus where it was (the last entry is then that widget twice) or takes
// it out of the window (the last entry is then null).
inline QList<QWidget*> TabChain(QWidget* window, bool backward = false, int limit = 100) {
    const Qt::KeyboardModifiers modifiers = backward ? Qt::ShiftModifier : Qt::NoModifier;
    QWidget* first = QApplication::focusWidget();
    if (first == nullptr || first->window() != window) {
        first = keyboardcheck::NextStop(window, modifiers);
    }
    QList<QWidget*> chain{first};
    if (first == nullptr) {
        return chain;
    }
    for (int step = 0; step < limit; ++step) {
        QWidget* current = chain.last();
        QWidget* next = keyboardcheck::NextStop(window, modifiers);
        if (next == first) {
            break;
        }
        chain.append(next);
        if (next == nullptr || next == current) {
            break;
        }
    }
    return chain;
}

// One line per fault; empty when the whole window works from the keyboard. promptsAsked, when
// given, answers how many prompts (message boxes, folder choosers) were asked so far; an arrow
// key that asks one is a fault. The window is shown and made active; arrow keys change its
// choices, so check it last.
inline QStringList KeyboardFaults(QWidget* window, const std::function<int()>& promptsAsked = {}) {
    using layoutcheck::Describe;
    QStringList faults;
    if (!ActivateForKeys(window)) {
        faults << QStringLiteral("the window does not become active");
        return faults;
    }
    // Forward: every stop must let Tab go on, and must look different while it has the focus.
    QWidget* start = QApplication::focusWidget();
    if (start == nullptr || start->window() != window) {
        start = keyboardcheck::NextStop(window, Qt::NoModifier);
    }
    if (start == nullptr) {
        return faults;  // nothing takes the focus
    }
    QList<QWidget*> chain{start};
    QImage before = keyboardcheck::Picture(window);
    QImage firstUnfocused;
    for (int step = 0; step < 100; ++step) {
        QWidget* current = chain.last();
        QWidget* next = keyboardcheck::NextStop(window, Qt::NoModifier);
        const QImage after = keyboardcheck::Picture(window);
        if (next == nullptr) {
            faults << QStringLiteral("Tab from %1 takes the focus out of the window").arg(Describe(current));
            break;
        }
        if (next == current && next != start) {
            faults << QStringLiteral("Tab does not leave %1").arg(Describe(current));
            break;
        }
        const QRect area = keyboardcheck::RectIn(window, next);
        if (next == start) {
            firstUnfocused = before;
        } else if (before.copy(area) == after.copy(area)) {
            faults << QStringLiteral("%1 shows no focus").arg(Describe(next));
        }
        before = after;
        if (next == start) {
            break;
        }
        chain.append(next);
    }
    // The first stop took the focus before any picture: compare it with the picture taken when
    // Tab had gone round (then it had just lost the focus to the next stop's predecessor).
    if (!firstUnfocused.isNull() && chain.size() > 1) {
        const QRect area = keyboardcheck::RectIn(window, start);
        if (firstUnfocused.copy(area) == keyboardcheck::Picture(window).copy(area)) {
            faults << QStringLiteral("%1 shows no focus").arg(Describe(start));
        }
    }

    // Top to bottom: going round once, Tab moves up the window (to a stop wholly above the
    // previous one) once at most, where it starts again at the top.
    if (chain.size() > 1 && faults.isEmpty()) {
        QStringList upward;
        for (int index = 0; index < chain.size(); ++index) {
            const QWidget* from = chain.at(index);
            const QWidget* to = chain.at((index + 1) % chain.size());
            if (keyboardcheck::RectIn(window, to).bottom() < keyboardcheck::RectIn(window, from).top()) {
                upward << QStringLiteral("%1 -> %2").arg(Describe(from), Describe(to));
            }
        }
        if (upward.size() > 1) {
            faults << QStringLiteral("the Tab order jumps up the window %1 times: %2")
                          .arg(upward.size())
                          .arg(upward.join(QStringLiteral(", ")));
        }
        // Shift+Tab takes the same stops backwards.
        QList<QWidget*> back = TabChain(window, true);
        QList<QWidget*> expected;
        const int at = static_cast<int>(chain.indexOf(QApplication::focusWidget()));
        for (int index = 0; at >= 0 && index < chain.size(); ++index) {
            expected.append(chain.at(((at - index) % chain.size() + chain.size()) % chain.size()));
        }
        if (back != expected) {
            QStringList names;
            for (const QWidget* widget : back) {
                names << (widget != nullptr ? Describe(widget) : QStringLiteral("(outside)"));
            }
            faults << QStringLiteral("Shift+Tab does not go back the same way: %1").arg(names.join(QStringLiteral(", ")));
        }
    }

    // Arrow keys between choices move the choice and ask nothing.
    for (QRadioButton* radio : window->findChildren<QRadioButton*>()) {
        if (!radio->isVisibleTo(window) || !radio->isEnabled() || window->isHidden()) {
            continue;
        }
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left}) {
            if (!radio->isVisibleTo(window) || !radio->isEnabled()) {
                break;
            }
            radio->setFocus(Qt::TabFocusReason);
            keyboardcheck::Settle();
            const int asked = promptsAsked ? promptsAsked() : 0;
            QWidget* modal = QApplication::activeModalWidget();
            QTest::keyClick(radio, key);
            keyboardcheck::Settle();
            if ((promptsAsked && promptsAsked() != asked) || QApplication::activeModalWidget() != modal ||
                !window->isVisible()) {
                faults << QStringLiteral("an arrow key on %1 opens a dialog").arg(Describe(radio));
                if (!window->isVisible()) {
                    return faults;
                }
            }
        }
    }
    return faults;
}

}  // namespace uitest
