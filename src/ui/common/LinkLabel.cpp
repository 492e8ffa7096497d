#include "ui/common/LinkLabel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpression>

#include <algorithm>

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
    updateKeyboardAccess();
}

void LinkLabel::setText(const QString& text) {
    if (text == QLabel::text()) {
        return;
    }
    const int link = keyboardHere() ? _link : -1;
    QLabel::setText(text);
    updateKeyboardAccess();
    _link = -1;
    if (!keyboardHere()) {
        return;
    }
    if (!hasLink()) {
        // Nothing here for the keyboard any more: on to the next stop, as from a disabled widget.
        focusNextChild();
    } else if (link >= 0) {
        highlightLink(std::min(link, linkCount() - 1));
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
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        return;  // back in the window: the link highlighted before still is
    }
    _link = -1;
    // A label entered by Tab shows nothing until one of its links is highlighted, which would
    // take a second Tab: highlight the first one (the last one going backwards) now. The label
    // finds links going forwards only (backwards from its first link it finds that link again),
    // so the last one is reached by going forwards through them all.
    if (event->reason() == Qt::TabFocusReason) {
        highlightLink(0);
    } else if (event->reason() == Qt::BacktabFocusReason) {
        highlightLink(linkCount() - 1);
    }
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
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
    if (next ? _link + 1 < linkCount() : _link > 0) {
        if (QLabel::focusNextPrevChild(next)) {
            _link += next ? 1 : -1;
            return true;
        }
    }
    // Past the first or the last link: on to the next stop of the window.
    return QWidget::focusNextPrevChild(next);
}
