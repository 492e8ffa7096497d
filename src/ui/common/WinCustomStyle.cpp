#include "ui/common/WinCustomStyle.h"

#include <QStyleFactory>

WinCustomStyle::WinCustomStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QSize WinCustomStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                       const QWidget* widget) const {
    if (type == CT_PushButton) {
        // Added to what the base style gives, which otherwise swallows the extra width of short
        // buttons in its minimum width.
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget) + QSize(16, 0);
    }
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}
