/*
 * Recomputes the shown text from the full text whenever that text is set or the label is resized,
 * and keeps the full text as the tool tip only while the shown text is cut.
 */
#include "ui/common/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout gives the label what is left; its text's length asks for nothing.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    policy.setHorizontalStretch(1);
    setSizePolicy(policy);
}

void ElidedLabel::setFullText(const QString& text) {
    _fullText = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("M…")));
    return hint;
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // The margin is taken off both sides; std::max keeps a label narrower than its margins from
    // passing a negative width.
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(_fullText, Qt::ElideMiddle, std::max(room, 0));
    // A resize that changes nothing leaves the text alone.
    if (shown != text()) {
        setText(shown);
    }
    // An empty tool tip removes it once the whole text fits again.
    setToolTip(shown != _fullText ? _fullText : QString());
}
