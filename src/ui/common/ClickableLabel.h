// A label that behaves like a button: a click on its text emits labelClicked (so the text beside a
// check box can toggle it), while a click on a link inside it only opens the link. The keyboard
// reaches what it does as it reaches any link label's links (Tab, then Enter or Space); the check
// box that its click toggles is its buddy, itself a Tab stop.
#pragma once

#include "ui/common/LinkLabel.h"

class ClickableLabel : public LinkLabel {
    Q_OBJECT

public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void labelClicked();

public slots:
    void innerLinkActivated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool _linkPressed = false;
};
