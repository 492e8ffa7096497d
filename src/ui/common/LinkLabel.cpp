#include "ui/common/LinkLabel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// An anchor with a target: what the label opens on a click.
const QRegularExpression& LinkPattern() {
    static const QRegularExpression pattern(QStringLiteral("<a\\s[^>]*href\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setOpenExternalLinks(false);
    followText();
}

int LinkLabel::highlightedLink() const {
    const_cast<LinkLabel*>(this)->followText();
    return keyboardHere() ? _link : -1;
}

bool LinkLabel::takeKeyboard() {
    followText();
    if (!hasLink() || !isVisible() || !isEnabled()) {
        return false;
    }
    // setFocus in a window that is not active only marks the label as the window's focus widget:
    // its focus-in comes with the window's activation, for a reason that highlights nothing.
    _highlightWhenActive = !window()->isActiveWindow();
    setFocus(Qt::TabFocusReason);
    return true;
}

void LinkLabel::FollowTexts(QWidget* window) {
    if (window != nullptr) {
        for (LinkLabel* label : window->findChildren<LinkLabel*>()) {
            label->followText();
        }
    }
}

void LinkLabel::SetTabOrder(QWidget* first, QWidget* second) {
    if (first == nullptr || second == nullptr) {
        return;
    }
    // Qt orders stops only; the order it sets lasts, whatever the policies become.
    const Qt::FocusPolicy firstPolicy = first->focusPolicy();
    const Qt::FocusPolicy secondPolicy = second->focusPolicy();
    first->setFocusPolicy(firstPolicy == Qt::NoFocus ? Qt::TabFocus : firstPolicy);
    second->setFocusPolicy(secondPolicy == Qt::NoFocus ? Qt::TabFocus : secondPolicy);
    QWidget::setTabOrder(first, second);
    first->setFocusPolicy(firstPolicy);
    second->setFocusPolicy(secondPolicy);
}

void LinkLabel::followText() {
    if (_followedOnce && text() == _followed) {
        return;
    }
    _followedOnce = true;
    _followed = text();
    const int link = keyboardHere() ? _link : -1;
    updateKeyboardAccess();
    _link = -1;
    if (!keyboardHere()) {
        return;
    }
    if (!hasLink()) {
        // Nothing here for the keyboard any more: on to the next stop, as from a disabled widget.
        // Not from inside a paint: once control is back in the event loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (keyboardHere() && !hasLink()) {
                    focusNextChild();
                }
            },
            Qt::QueuedConnection);
    } else if (link >= 0) {
        highlightLink(std::min(link, linkCount() - 1));
    }
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    followText();
    QLabel::paintEvent(event);
}

void LinkLabel::showEvent(QShowEvent* event) {
    followText();
    QLabel::showEvent(event);
}

void LinkLabel::hideEvent(QHideEvent* event) {
    // Its tab or window left: no link stays highlighted for when it comes back.
    dropHighlight();
    QLabel::hideEvent(event);
}

void LinkLabel::dropHighlight() {
    _link = -1;
    if (hasLink()) {
        setSelection(0, 0);
    }
}

int LinkLabel::linkCount() const {
    if (textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()))) {
        return 0;
    }
    return static_cast<int>(text().count(LinkPattern()));
}

void LinkLabel::updateKeyboardAccess() {
    const bool link = hasLink();
    setTextInteractionFlags(link ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                 : Qt::LinksAccessibleByMouse);
    // Tab only: a click opens a link (or, on a clickable label, clicks its check box) and leaves
    // the keyboard where it was.
    setFocusPolicy(link ? Qt::TabFocus : Qt::NoFocus);
}

void LinkLabel::highlightLink(int link) {
    // A new text is laid out (and its links found) only when the label is measured or painted;
    // until then the label finds no link and hands the keyboard on. Measuring lays it out.
    (void)sizeHint();
    for (int step = 0; step <= link && keyboardHere(); ++step) {
        if (QLabel::focusNextPrevChild(true)) {
            ++_link;
        }
    }
}

bool LinkLabel::keyboardHere() const {
    const QWidget* top = window();
    return top != nullptr && top->focusWidget() == this;
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    followText();
    QLabel::focusInEvent(event);
    const bool given = std::exchange(_highlightWhenActive, false);
    if (event->reason() == Qt::PopupFocusReason) {
        return;  // back from a menu: the link highlighted before still is
    }
    _link = -1;
    // A label entered by Tab shows nothing until one of its links is highlighted, which would
    // take a second Tab: highlight the first one (the last one going backwards) now. The label
    // finds links going forwards only (backwards from its first link it finds that link again),
    // so the last one is reached by going forwards through them all.
    if (event->reason() == Qt::TabFocusReason || (given && event->reason() == Qt::ActiveWindowFocusReason)) {
        highlightLink(0);
    } else if (event->reason() == Qt::BacktabFocusReason) {
        highlightLink(linkCount() - 1);
    }
}

void LinkLabel::focusOutEvent(QFocusEvent* event) {
    _highlightWhenActive = false;
    QLabel::focusOutEvent(event);
    // Left for another widget or another window (the one its link opened, say): the label gives
    // the keyboard back, so that Enter on the way back goes to the window's default button and
    // not to a link clicked or highlighted before. A menu opened over it keeps its highlight.
    if (event->reason() != Qt::PopupFocusReason) {
        dropHighlight();
    }
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    followText();
    // Space opens the highlighted link as Enter does (and as Space presses a button).
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && _link >= 0) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QLabel::keyPressEvent(&enter);
        event->setAccepted(enter.isAccepted());
        return;
    }
    QLabel::keyPressEvent(event);
}

bool LinkLabel::focusNextPrevChild(bool next) {
    followText();
    if (next ? _link + 1 < linkCount() : _link > 0) {
        if (QLabel::focusNextPrevChild(next)) {
            _link += next ? 1 : -1;
            return true;
        }
    }
    // Past the first or the last link: on to the next stop of the window.
    return QWidget::focusNextPrevChild(next);
}
