#include "ui/common/LinkLabel.h"

#include <QFocusEvent>

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

void LinkLabel::setLinkText(const QString& text) {
    setText(text);
    const bool hasLink = text.contains(QLatin1String("href"), Qt::CaseInsensitive);
    setTextInteractionFlags(hasLink ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                    : Qt::LinksAccessibleByMouse);
}

int LinkLabel::linkCount() const {
    return static_cast<int>(text().count(QLatin1String("href"), Qt::CaseInsensitive));
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    _link = -1;
    // A label entered by Tab shows nothing until one of its links is highlighted, which would
    // take a second Tab: highlight the first one (the last one going backwards) now. The label
    // finds links going forwards only (backwards from its first link it finds that link again),
    // so the last one is reached by going forwards through them all.
    const int steps =
        event->reason() == Qt::TabFocusReason ? 1 : event->reason() == Qt::BacktabFocusReason ? linkCount() : 0;
    for (int step = 0; step < steps && hasFocus(); ++step) {
        if (QLabel::focusNextPrevChild(true)) {
            ++_link;
        }
    }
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
