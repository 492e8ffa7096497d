// Finds the faults that keep a window from being used by keyboard alone, pressing real keys in
// the shown window: Tab (or Shift+Tab) that stays in a widget, something clickable that the whole
// Tab chain does not reach (a link, a label that clicks a box, a button, a field), a Tab order that goes
// back more than once a round (it should run from top to bottom and along each line from left to
// right, then start again),
// Shift+Tab not taking the same stops backwards, a stop that looks the same with and without the
// focus, an arrow key between choices that opens a dialog, and an Alt+letter that two controls
// shown together carry. Used by the window tests and by the gallery's check of every window.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <QtMath>

#include <functional>

#include "LayoutCheck.h"
#include "ui/common/ClickableLabel.h"
#include "ui/common/LinkLabel.h"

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

// The part of a picture of the window that shows the area (in the window's own coordinates): the
// picture holds device pixels, so at a scale of 2 the area covers four times as many.
inline QImage Cut(const QImage& picture, const QRect& area) {
    const qreal scale = picture.devicePixelRatio();
    const QRect pixels(qFloor(area.x() * scale), qFloor(area.y() * scale), qCeil(area.width() * scale),
                       qCeil(area.height() * scale));
    return picture.copy(pixels);
}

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

// Whether the label shows a link (an anchor with a target) that a click opens.
inline bool ShowsLink(const QLabel* label) {
    const QString text = label->text();
    if (label->textFormat() == Qt::PlainText || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(text))) {
        return false;
    }
    static const QRegularExpression anchor(QStringLiteral("<a\\s[^>]*href\\s*="),
                                           QRegularExpression::CaseInsensitiveOption);
    return text.contains(anchor) && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

// Parts of compound widgets (a tab bar's scroll arrows, a line edit's clear button, a spin box's
// arrows, a table's corner button) answer to the keys of the widget they belong to (a table
// selects all on Ctrl+A).
inline bool IsPartOfAnother(const QWidget* widget, const QWidget* window) {
    if (widget->objectName().startsWith(QLatin1String("qt_"))) {
        return true;
    }
    for (const QWidget* above = widget->parentWidget(); above != nullptr && above != window;
         above = above->parentWidget()) {
        if (qobject_cast<const QTabBar*>(above) != nullptr || qobject_cast<const QComboBox*>(above) != nullptr ||
            qobject_cast<const QAbstractSpinBox*>(above) != nullptr ||
            qobject_cast<const QLineEdit*>(above) != nullptr ||
            qobject_cast<const QAbstractItemView*>(above) != nullptr) {
            return true;
        }
    }
    return false;
}

// The buttons that Tab treats as one stop with the button: the other choices of its exclusive
// group (Tab enters a group of choices at the chosen one, and the arrow keys move in it).
inline QList<QWidget*> OneStopWith(QAbstractButton* button) {
    QList<QWidget*> group{button};
    if (QButtonGroup* buttons = button->group(); buttons != nullptr && buttons->exclusive()) {
        for (QAbstractButton* other : buttons->buttons()) {
            group.append(other);
        }
    } else if (button->autoExclusive() && button->parentWidget() != nullptr) {
        for (QAbstractButton* other :
             button->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
            if (other->autoExclusive() && other->group() == nullptr) {
                group.append(other);
            }
        }
    }
    return group;
}

// Whether the widget is a field a person types into or picks from: an editable line or text, a
// choice list, a number box, or a list or table whose rows can be picked (a table that only
// shows rows is no field).
inline bool IsField(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
        return view->selectionMode() != QAbstractItemView::NoSelection ||
               view->editTriggers() != QAbstractItemView::NoEditTriggers;
    }
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// What the window shows that a click does something with and the keyboard must reach too: every
// link label (through its own links), every clickable label (through its buddy, the box that its
// click clicks), every button (or one of its group of choices) and every field. Each comes with
// the stops of which one must be in the Tab chain, and the fault line when none is. Only what is
// shown and enabled counts.
struct Clickable {
    QWidget* widget = nullptr;
    QList<QWidget*> reachedThrough;
    QString fault;
};

inline QList<Clickable> ClickablesOf(QWidget* window) {
    using layoutcheck::Describe;
    QList<Clickable> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->window() != window ||
            IsPartOfAnother(widget, window)) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (ShowsLink(label)) {
                found.append({label, {label}, QStringLiteral("the link of %1 is no Tab stop").arg(Describe(label))});
            }
            if (auto* clickable = qobject_cast<ClickableLabel*>(label)) {
                QWidget* buddy = clickable->buddy();
                if (buddy == nullptr) {
                    found.append({clickable,
                                  {},
                                  QStringLiteral("a click on %1 clicks, but it names no buddy that the keyboard "
                                                 "reaches in its place")
                                      .arg(Describe(clickable))});
                } else if (buddy->isVisible() && buddy->isEnabled()) {
                    found.append({clickable,
                                  {buddy},
                                  QStringLiteral("%1, which a click on %2 clicks, is no Tab stop")
                                      .arg(Describe(buddy), Describe(clickable))});
                }
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            found.append({button, OneStopWith(button), QStringLiteral("%1 is no Tab stop").arg(Describe(button))});
        } else if (IsField(widget)) {
            found.append({widget, {widget}, QStringLiteral("the field %1 is no Tab stop").arg(Describe(widget))});
        }
    }
    return found;
}

// The letter that Alt picks a control by: the one after a lone '&' of its text ("&&" shows an
// ampersand), in lower case; null when the text has none.
inline QChar MnemonicOf(const QString& text) {
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text.at(at) != QLatin1Char('&')) {
            continue;
        }
        if (text.at(at + 1) == QLatin1Char('&')) {
            ++at;
            continue;
        }
        return text.at(at + 1).toLower();
    }
    return QChar();
}

}  // namespace keyboardcheck

// One line for each clickable thing of the window (see ClickablesOf) that none of the stops
// reaches.
inline QStringList UnreachedClickables(QWidget* window, const QList<QWidget*>& stops) {
    QStringList faults;
    for (const keyboardcheck::Clickable& clickable : keyboardcheck::ClickablesOf(window)) {
        bool reached = false;
        for (QWidget* through : clickable.reachedThrough) {
            reached = reached || stops.contains(through);
        }
        if (!reached) {
            faults << clickable.fault;
        }
    }
    return faults;
}

// Alt+letter pairs shared by controls shown together: a letter that two of them carry (buttons,
// labels of a field, group boxes, tabs) only moves between them, so neither can be pressed or
// reached by it at once. One line per letter, naming the controls; empty when every letter is
// the window's own.
inline QStringList DuplicateMnemonics(QWidget* window) {
    using layoutcheck::Describe;
    QMap<QChar, QStringList> owners;
    const auto add = [&owners](const QString& text, const QString& who) {
        if (const QChar letter = keyboardcheck::MnemonicOf(text); !letter.isNull()) {
            owners[letter] << who;
        }
    };
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(window)) {
            add(button->text(), Describe(button));
        }
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window) && label->buddy() != nullptr) {
            add(label->text(), Describe(label));
        }
    }
    for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
        if (box->isVisibleTo(window)) {
            add(box->title(), Describe(box));
        }
    }
    for (QTabBar* bar : window->findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(window)) {
            continue;
        }
        for (int tab = 0; tab < bar->count(); ++tab) {
            if (bar->isTabVisible(tab)) {
                add(bar->tabText(tab), QStringLiteral("tab \"%1\"").arg(bar->tabText(tab)));
            }
        }
    }
    QStringList faults;
    for (auto owner = owners.cbegin(); owner != owners.cend(); ++owner) {
        if (owner->size() > 1) {
            faults << QStringLiteral("Alt+%1 belongs to %2")
                          .arg(owner.key().toUpper(), owner->join(QStringLiteral(" and ")));
        }
    }
    return faults;
}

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
    // Positions are compared below: the window must have taken its size first.
    WaitForLayout(window);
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

// Presses Tab from where the keyboard is until the label has it with its link (counted from 0)
// highlighted; false when a round of the window's stops does not get there.
inline bool TabToLink(QWidget* window, LinkLabel* label, int link = 0, int limit = 100) {
    for (int step = 0; step < limit; ++step) {
        if (QApplication::focusWidget() == label && label->highlightedLink() == link) {
            return true;
        }
        if (keyboardcheck::Press(window, Qt::Key_Tab) == nullptr) {
            return false;
        }
    }
    return false;
}

// Presses Tab from where the keyboard is until the widget has it; false when a round of the
// window's stops does not get there.
inline bool TabTo(QWidget* window, QWidget* target, int limit = 100) {
    for (int step = 0; step < limit; ++step) {
        if (QApplication::focusWidget() == target) {
            return true;
        }
        if (keyboardcheck::Press(window, Qt::Key_Tab) == nullptr) {
            return false;
        }
    }
    return QApplication::focusWidget() == target;
}

// The push buttons that the window shows and that a person can press, by name (the object's
// name, else the text).
inline QString ButtonName(const QAbstractButton* button) {
    return button->objectName().isEmpty() ? button->text() : button->objectName();
}

inline QList<QPushButton*> PressableButtons(QWidget* window) {
    QList<QPushButton*> found;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->isVisible() && button->isEnabled() && button->window() == window) {
            found.append(button);
        }
    }
    return found;
}

// Keeps the names of the push buttons of the window clicked from now on, in order.
class ClickLog {
public:
    explicit ClickLog(QWidget* window) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            QObject::connect(button, &QAbstractButton::clicked, &_context,
                             [this, name = ButtonName(button)] { clicked << name; });
        }
    }
    QStringList clicked;

private:
    QObject _context;
};

// One line per fault; empty when the whole window works from the keyboard. promptsAsked, when
// given, answers how many prompts (message boxes, folder choosers) were asked so far; an arrow
// key that asks one is a fault. The window is shown and made active; arrow keys change its
// choices, so check it last.
inline QStringList KeyboardFaults(QWidget* window, const std::function<int()>& promptsAsked = {}) {
    using layoutcheck::Describe;
    QStringList faults = DuplicateMnemonics(window);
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
        return faults << UnreachedClickables(window, {});  // nothing takes the focus
    }
    QList<QWidget*> chain{start};
    QImage before = keyboardcheck::Picture(window);
    QImage firstUnfocused;
    bool wentRound = false;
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
        } else if (keyboardcheck::Cut(before, area) == keyboardcheck::Cut(after, area)) {
            faults << QStringLiteral("%1 shows no focus").arg(Describe(next));
        }
        before = after;
        if (next == start) {
            wentRound = true;
            break;
        }
        chain.append(next);
    }
    // Everything clickable is on the way round (only when Tab went round: a walk that broke off
    // has said where). Said after the rest of the walk's faults.
    const QStringList unreached = wentRound ? UnreachedClickables(window, chain) : QStringList();
    // The first stop took the focus before any picture: compare it with the picture taken when
    // Tab had gone round (then it had just lost the focus to the next stop's predecessor).
    if (!firstUnfocused.isNull() && chain.size() > 1) {
        const QRect area = keyboardcheck::RectIn(window, start);
        if (keyboardcheck::Cut(firstUnfocused, area) == keyboardcheck::Cut(keyboardcheck::Picture(window), area)) {
            faults << QStringLiteral("%1 shows no focus").arg(Describe(start));
        }
    }

    // Reading order: going round once, Tab moves back (up the window to a stop wholly above the
    // previous one, or left along a line to a stop wholly left of it) once at most, where it
    // starts again at the top.
    if (chain.size() > 1 && faults.isEmpty()) {
        QStringList upward;
        QStringList leftward;
        for (int index = 0; index < chain.size(); ++index) {
            const QWidget* from = chain.at(index);
            const QWidget* to = chain.at((index + 1) % chain.size());
            const QRect fromRect = keyboardcheck::RectIn(window, from);
            const QRect toRect = keyboardcheck::RectIn(window, to);
            if (toRect.bottom() < fromRect.top()) {
                upward << QStringLiteral("%1 -> %2").arg(Describe(from), Describe(to));
            } else if (toRect.top() <= fromRect.bottom() && toRect.bottom() >= fromRect.top() &&
                       toRect.right() < fromRect.left()) {
                leftward << QStringLiteral("%1 -> %2").arg(Describe(from), Describe(to));
            }
        }
        if (upward.size() + leftward.size() > 1) {
            if (upward.size() > 1) {
                faults << QStringLiteral("the Tab order jumps up the window %1 times: %2")
                              .arg(upward.size())
                              .arg(upward.join(QStringLiteral(", ")));
            }
            if (!leftward.isEmpty()) {
                faults << QStringLiteral("the Tab order goes left along a line: %1")
                              .arg(leftward.join(QStringLiteral(", ")));
            }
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
            faults
                << QStringLiteral("Shift+Tab does not go back the same way: %1").arg(names.join(QStringLiteral(", ")));
        }
    }

    faults << unreached;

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
