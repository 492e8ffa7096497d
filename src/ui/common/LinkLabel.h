// A label whose links the keyboard reaches: Tab (Shift+Tab) into it highlights its first (last)
// link at once, so the stop shows where the keyboard is, Tab goes on through its links and then
// leaves, and Enter opens the highlighted one. A text without a link is no Tab stop. GUI thread.
#pragma once

#include <QLabel>
#include <QString>

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // Sets the (rich) text; the label takes the keyboard only while the text holds a link.
    void setLinkText(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    // Tab and Shift+Tab go from link to link, then leave the label.
    bool focusNextPrevChild(bool next) override;

private:
    int linkCount() const;

    int _link = -1;  // the highlighted link, counted from 0; -1 while none is
};
