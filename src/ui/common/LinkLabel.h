// A label whose links the keyboard reaches: Tab (Shift+Tab) into it highlights its first (last)
// link at once, so the stop shows where the keyboard is, Tab goes on through its links and then
// leaves, and Enter, Return or Space opens the highlighted one, as a click on it does (the same
// linkActivated). A text without a link is no Tab stop, and a click never takes the keyboard (a
// click on the text only opens a link). A label that is disabled opens nothing, by any key or
// click. GUI thread.
//
// setText here stands in for QLabel's: forms and code that set the text through this type keep
// the keyboard in step with it. A text that changes while a link is highlighted (a status line
// that counts on) keeps that link highlighted; one whose links are gone hands the keyboard on to
// the next stop, as a widget that is disabled does.
#pragma once

#include <QLabel>
#include <QString>

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // Sets the (rich) text; the label takes the keyboard only while the text holds a link.
    void setText(const QString& text);
    void setLinkText(const QString& text) { setText(text); }

    // Whether the text holds a link.
    bool hasLink() const { return linkCount() > 0; }
    // The link highlighted for the keyboard, counted from 0; -1 while none is.
    int highlightedLink() const { return keyboardHere() ? _link : -1; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab go from link to link, then leave the label.
    bool focusNextPrevChild(bool next) override;

private:
    int linkCount() const;
    // Whether the label is its window's focus widget (also while another window is active).
    bool keyboardHere() const;
    void updateKeyboardAccess();
    // Highlights the links from the first on until the one counted from 0 is.
    void highlightLink(int link);

    int _link = -1;  // the highlighted link, counted from 0; -1 while none is
};
