/*
 * Answers a height for a width that is the larger of the label's own text height and the tallest
 * room text's height. A hidden QLabel copies this label's font and layout settings to measure the
 * room texts, and its results are cached per width.
 */
#include "ui/status/StatusLineLabel.h"

#include <QEvent>
#include <QLabel>

#include <algorithm>

StatusLineLabel::StatusLineLabel(QWidget* parent) : LinkLabel(parent) {}

StatusLineLabel::~StatusLineLabel() = default;

void StatusLineLabel::setRoomTexts(const QStringList& texts) {
    // The same texts keep the cached heights; new ones drop them and make the layout ask for
    // heights again.
    if (texts == _roomTexts) {
        return;
    }
    _roomTexts = texts;
    _roomByWidth.clear();
    updateGeometry();
}

int StatusLineLabel::heightForWidth(int width) const {
    const int own = LinkLabel::heightForWidth(width);
    return _roomTexts.isEmpty() || width <= 0 ? own : std::max(own, roomHeight(width));
}

void StatusLineLabel::changeEvent(QEvent* event) {
    // A font or style change alters every measured height, so the measuring label is rebuilt with
    // the new settings when next needed and the cache is emptied.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _measure.reset();
        _roomByWidth.clear();
    }
    LinkLabel::changeEvent(event);
}

int StatusLineLabel::roomHeight(int width) const {
    if (const auto found = _roomByWidth.constFind(width); found != _roomByWidth.constEnd()) {
        return *found;
    }
    if (!_measure) {
        _measure = std::make_unique<QLabel>();
        _measure->setFont(font());
        _measure->setTextFormat(textFormat());
        _measure->setWordWrap(wordWrap());
        _measure->setMargin(margin());
        _measure->setIndent(indent());
        _measure->setContentsMargins(contentsMargins());
        _measure->ensurePolished();
    }
    int tallest = 0;
    for (const QString& text : _roomTexts) {
        _measure->setText(text);
        tallest = std::max(tallest, _measure->heightForWidth(width));
    }
    _roomByWidth.insert(width, tallest);
    return tallest;
}
