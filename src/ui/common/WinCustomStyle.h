// The program's style: the platform's own (Fusion on Linux) with push buttons 16 pixels wider, a
// focus frame on the push button that has the keyboard, a frame in the colour of selected text
// around the scrolling area or list that has it, and the link that has it marked like selected
// text.
#pragma once

#include <QProxyStyle>

class WinCustomStyle : public QProxyStyle {
    Q_OBJECT

public:
    WinCustomStyle();

    // The frame that shows where the keyboard is in an area (a list, a row of it), two pixels wide
    // in the colour of selected text, along the given edges of the rectangle.
    static void DrawKeyboardFrame(QPainter* painter, const QRect& area, const QPalette& palette,
                                  Qt::Edges edges = Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;
    // Push buttons show the keyboard's focus with a frame inside (the base style draws a focused
    // button like the default one, so Tab onto the default button would show nothing); scrolling
    // areas and lists with a frame two pixels wide in the colour of selected text (the base style
    // only tints their frame faintly).
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    // The link that has the keyboard (in a label or text view) is drawn in the colours of selected
    // text inside the base style's dotted frame: the frame alone is a hairline, hard to see.
    // Scrolling areas and lists keep a frame two pixels wide (the base style's is one), room for
    // the keyboard's frame.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};
