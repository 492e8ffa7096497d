#include "ui/common/ElidedRadioButton.h"

#include <QFontMetrics>
#include <QLayout>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

// The name's room in the size the choice asks for, in average characters.
constexpr int kModerateNameLength = 32;
// Room for any whole text (font measures overflow far below INT_MAX).
constexpr int kWhole = 1 << 20;

QString NoShortcut(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

ElidedRadioButton::ElidedRadioButton(QWidget* parent) : QRadioButton(parent) {
    // May be given less than it asks for (down to its minimum), as the name is cut to fit.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(policy);
}

void ElidedRadioButton::setElidedText(const QString& format, const QString& name) {
    _format = format;
    _name = name;
    _set = true;
    _shown = textFor(kWhole);
    setText(_shown);
    // Wider than the whole text it never needs to be: the room beyond goes to what follows.
    setMaximumWidth(indicatorWidth() + fontMetrics().size(Qt::TextShowMnemonic, _shown).width());
    updateGeometry();
    if (isVisible()) {
        // Shown: the layout gives the choice its room for the new text now, and the name is cut
        // to it.
        for (QWidget* holder : {window(), parentWidget()}) {
            if (holder != nullptr && holder->layout() != nullptr) {
                holder->layout()->activate();
            }
        }
        elide();
    }
}

int ElidedRadioButton::indicatorWidth() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style adds the room between the indicator and a text only when there is a text.
    option.text = QStringLiteral("x");
    return style()->sizeFromContents(QStyle::CT_RadioButton, &option, QSize(0, fontMetrics().height()), this).width();
}

QString ElidedRadioButton::textFor(int room) const {
    if (_name.isEmpty()) {
        return NoShortcut(_format);
    }
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(_format.arg(_name)) <= room) {
        return NoShortcut(_format).arg(NoShortcut(_name));
    }
    const int nameRoom = room - metrics.horizontalAdvance(_format.arg(QString()));
    QString shown = metrics.elidedText(_name, Qt::ElideMiddle, std::max(nameRoom, 0));
    if (shown.isEmpty()) {
        shown = QStringLiteral("…");
    }
    return NoShortcut(_format).arg(NoShortcut(shown));
}

QSize ElidedRadioButton::sizeHint() const {
    if (!ours() || _name.isEmpty()) {
        return QRadioButton::sizeHint();
    }
    const QFontMetrics metrics = fontMetrics();
    const int moderate =
        metrics.horizontalAdvance(_format.arg(QString())) + metrics.averageCharWidth() * kModerateNameLength;
    const QString hinted = textFor(std::min(metrics.horizontalAdvance(_format.arg(_name)), moderate));
    return QSize(indicatorWidth() + metrics.size(Qt::TextShowMnemonic, hinted).width(),
                 QRadioButton::sizeHint().height());
}

QSize ElidedRadioButton::minimumSizeHint() const {
    if (!ours() || _name.isEmpty()) {
        return QRadioButton::minimumSizeHint();
    }
    const QFontMetrics metrics = fontMetrics();
    const int least = metrics.horizontalAdvance(_format.arg(QStringLiteral("M…")));
    return QSize(indicatorWidth() + least, QRadioButton::minimumSizeHint().height());
}

void ElidedRadioButton::resizeEvent(QResizeEvent* event) {
    QRadioButton::resizeEvent(event);
    elide();
}

void ElidedRadioButton::showEvent(QShowEvent* event) {
    QRadioButton::showEvent(event);
    elide();
}

int ElidedRadioButton::room() const {
    // Until it is shown the choice has no room of its own yet: the whole text.
    return isVisible() ? width() - indicatorWidth() : kWhole;
}

void ElidedRadioButton::elide() {
    if (!ours()) {
        if (_set) {
            // A text set with setText since is shown as it is, and asks for its own room.
            _set = false;
            setMaximumWidth(QWIDGETSIZE_MAX);
        }
        return;
    }
    const QString shown = textFor(room());
    if (shown != _shown) {
        _shown = shown;
        setText(shown);
    }
}
