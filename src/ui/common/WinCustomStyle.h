// The program's style: the platform's own (Fusion on Linux) with push buttons 16 pixels wider.
#pragma once

#include <QProxyStyle>

class WinCustomStyle : public QProxyStyle {
    Q_OBJECT

public:
    WinCustomStyle();

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;
};
