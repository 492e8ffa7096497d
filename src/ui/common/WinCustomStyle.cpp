/*
 * Implements the program's proxy style, which hands every call it does not override to a Fusion
 * style created here. Push buttons are sized 16 pixels wider than the base style makes them. A
 * focus frame is drawn inside the push button that got the keyboard by keyboard. A two-pixel frame
 * in the highlight colour is drawn around the scrolling area that has it, and scrolling areas keep
 * a frame at least that wide. The text format for a focused link gets the selection colours.
 */
#include "ui/common/WinCustomStyle.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QTextFormat>

#include <algorithm>

// The base is Fusion on every platform, not the platform's own style.
WinCustomStyle::WinCustomStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void WinCustomStyle::DrawKeyboardFrame(QPainter* painter, const QRect& area, const QPalette& palette, Qt::Edges edges) {
    // The frame is two pixels wide. It uses the Active highlight colour, so it looks the same
    // whether or not the window is active.
    constexpr int kWidth = 2;
    const QColor colour = palette.color(QPalette::Active, QPalette::Highlight);
    painter->save();
    if (edges & Qt::TopEdge) {
        painter->fillRect(QRect(area.left(), area.top(), area.width(), kWidth), colour);
    }
    if (edges & Qt::BottomEdge) {
        // QRect::bottom() is top + height - 1, so the strip starts one row below bottom() - 2. For
        // top 0 and height 10, bottom() is 9 and the strip covers rows 8 and 9.
        painter->fillRect(QRect(area.left(), area.bottom() - kWidth + 1, area.width(), kWidth), colour);
    }
    if (edges & Qt::LeftEdge) {
        painter->fillRect(QRect(area.left(), area.top(), kWidth, area.height()), colour);
    }
    if (edges & Qt::RightEdge) {
        // The right edge is worked out the same way: right() is left + width - 1, so the strip
        // covers the last two columns.
        painter->fillRect(QRect(area.right() - kWidth + 1, area.top(), kWidth, area.height()), colour);
    }
    painter->restore();
}

QSize WinCustomStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                       const QWidget* widget) const {
    if (type == CT_PushButton) {
        // Added to what the base style gives, which otherwise swallows the extra width of short
        // buttons in its minimum width.
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget) + QSize(16, 0);
    }
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

void WinCustomStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    // The base style always draws first, and the frames below are painted over its result.
    QProxyStyle::drawControl(element, option, painter, widget);
    // Both flags are needed: a mouse click gives focus without State_KeyboardFocusChange, so a
    // clicked widget gets no extra frame.
    const bool keyboardFocus = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    // The frame follows the option's rect, which pixelMetric keeps at least two pixels wide for
    // these widgets.
    if (element == CE_ShapedFrame && keyboardFocus && qobject_cast<const QAbstractScrollArea*>(widget) != nullptr) {
        // A scrolling area or list that has the keyboard: the base style only tints its frame
        // faintly. It is framed in the colour of selected text, as plainly as a highlighted link.
        DrawKeyboardFrame(painter, option->rect, option->palette);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // Flat buttons are left with whatever the base style drew.
    if (element == CE_PushButton && button != nullptr && (button->state & State_HasFocus) &&
        (button->state & State_KeyboardFocusChange) && !(button->features & QStyleOptionButton::Flat)) {
        QStyleOptionFocusRect focus;
        // Only the QStyleOption base part (state, palette, rect and so on) is copied in, and the
        // rect is then replaced by the button's focus area.
        focus.QStyleOption::operator=(*button);
        focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

int WinCustomStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QAbstractScrollArea*>(widget) != nullptr) {
        // A scrolling area's frame is kept at least two pixels wide, so the keyboard frame fits
        // over it. A wider base width is kept as it is.
        return std::max(2, QProxyStyle::pixelMetric(metric, option, widget));
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int WinCustomStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const {
    // The base answer is returned unchanged: only the text format passed back through returnData
    // is altered.
    const int answer = QProxyStyle::styleHint(hint, option, widget, returnData);
    if (hint == SH_TextControl_FocusIndicatorTextCharFormat) {
        if (auto* format = qstyleoption_cast<QStyleHintReturnVariant*>(returnData)) {
            // The palette comes from the option when there is one, otherwise from the widget,
            // otherwise it is a default palette.
            const QPalette palette = option != nullptr   ? option->palette
                                     : widget != nullptr ? widget->palette()
                                                         : QPalette();
            // The change starts from the base style's format, so its dotted outline stays, and
            // only the background and text colours are replaced.
            QTextCharFormat marked = qvariant_cast<QTextFormat>(format->variant).toCharFormat();
            marked.setBackground(palette.brush(QPalette::Active, QPalette::Highlight));
            marked.setForeground(palette.brush(QPalette::Active, QPalette::HighlightedText));
            format->variant = QVariant::fromValue<QTextFormat>(marked);
        }
    }
    return answer;
}
