// The program's style: the platform's own (Fusion on Linux) with push buttons 16 pixels wider and
// a focus frame on the push button, scrolling area or list that has the keyboard.
#pragma once

#include <QProxyStyle>

class WinCustomStyle : public QProxyStyle {
    Q_OBJECT

public:
    WinCustomStyle();

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;
    // Push buttons show the keyboard's focus with a frame inside (the base style draws a focused
    // button like the default one, so Tab onto the default button would show nothing), and so do
    // scrolling areas and lists (whose frame the base style draws alike, focus or not).
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};
