// A label that behaves like a button: a click on its text emits labelClicked (so the text beside a
// check box can toggle it), while a click on a link inside it only opens the link.
#pragma once

#include <QLabel>

class ClickableLabel : public QLabel {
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
