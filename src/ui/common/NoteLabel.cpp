#include "ui/common/NoteLabel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>

#include <algorithm>

NoteLabel::NoteLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
}

void NoteLabel::setNote(const QString& note) {
    if (note == text()) {
        return;
    }
    if (note.isEmpty() && keyboardHere()) {
        // Nothing left to rest on: back to where the keyboard came from.
        focusPreviousChild();
    }
    setText(note);
    // Tab only: a click on a note leaves the keyboard where it was.
    setFocusPolicy(note.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
}

bool NoteLabel::takeKeyboard() {
    if (text().isEmpty() || !isVisible() || !isEnabled()) {
        return false;
    }
    setFocus(Qt::OtherFocusReason);
    return true;
}

void NoteLabel::keepRoomOf(const QStringList& notes) {
    _kept = notes;
    updateGeometry();
}

QSize NoteLabel::keptRoom() const {
    int width = 0;
    for (const QString& note : _kept) {
        width = std::max(width, fontMetrics().horizontalAdvance(note));
    }
    const QMargins margins = contentsMargins();
    return QSize(width + 2 * margin() + margins.left() + margins.right(), 0);
}

QSize NoteLabel::sizeHint() const { return QLabel::sizeHint().expandedTo(keptRoom()); }

QSize NoteLabel::minimumSizeHint() const { return QLabel::minimumSizeHint().expandedTo(keptRoom()); }

bool NoteLabel::keyboardHere() const {
    const QWidget* top = window();
    return top != nullptr && top->focusWidget() == this;
}

void NoteLabel::paintEvent(QPaintEvent* event) {
    if (!hasFocus() || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // Drawn as selected text: the text's own rectangle in the colour of selection, the text in
    // the colour of selected text, so the stop shows as plainly as a highlighted link.
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()));
    const QRect textRect = style()->itemTextRect(fontMetrics(), area, flags, isEnabled(), text());
    painter.fillRect(textRect.intersected(rect()), palette().brush(QPalette::Active, QPalette::Highlight));
    style()->drawItemText(&painter, textRect, flags, palette(), isEnabled(), text(), QPalette::HighlightedText);
}

void NoteLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A second press of what was just pressed: taken here, and nothing happens.
            event->accept();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}
