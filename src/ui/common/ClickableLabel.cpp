#include "ui/common/ClickableLabel.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget* parent) : LinkLabel(parent) {
    connect(this, &QLabel::linkActivated, this, &ClickableLabel::innerLinkActivated);
}

void ClickableLabel::innerLinkActivated() { _linkPressed = true; }

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    _linkPressed = false;
    QLabel::mousePressEvent(event);
}

// A label activates its links when the button is released, so the click is decided there: after
// the label has handled the release, a click that activated no link is a click on the label.
void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !_linkPressed && rect().contains(event->position().toPoint())) {
        emit labelClicked();
    }
    _linkPressed = false;
}
