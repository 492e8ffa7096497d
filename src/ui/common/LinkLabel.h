// A label whose links the keyboard reaches: Tab (Shift+Tab) into it highlights its first (last)
// link at once, so the stop shows where the keyboard is, Tab goes on through its links and then
// leaves, and Enter, Return or Space opens the highlighted one, as a click on it does (the same
// linkActivated). A text without a link is no Tab stop, and a click never takes the keyboard (a
// click on the text only opens a link). A label that is disabled opens nothing, by any key or
// click. When its window or tab is left, the label gives the keyboard back: no link stays
// highlighted (Enter then goes to the window's default button), and Tab highlights one again.
// GUI thread.
//
// The text is set with QLabel's setText, through any pointer: the label follows the text it holds
// before it is painted or shown and before it answers a key. A text that changes while a link is
// highlighted (a status line that counts on) keeps that link highlighted; one whose links are
// gone hands the keyboard on to the next stop, as a widget that is disabled does.
#pragma once

#include <QLabel>
#include <QString>

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // Whether the text holds a link.
    bool hasLink() const { return linkCount() > 0; }
    // The link highlighted for the keyboard, counted from 0; -1 while none is.
    int highlightedLink() const;

    // Takes the keyboard as Tab gives it, its first link highlighted, so that Enter opens that
    // link. In a window that is not active just now (a prompt over it has just closed, and the
    // window is being made active again) the link is highlighted once the window is active: a
    // label that merely had the keyboard when its window was left highlights nothing on the way
    // back, and Enter there goes to the window's default button. Returns false when the label
    // shows no link to take it.
    bool takeKeyboard();

    // Brings every link label of the window in step with its text now, for code that orders the
    // window's Tab stops before it is shown.
    static void FollowTexts(QWidget* window);
    // QWidget::setTabOrder for widgets that are stops only at times (a link label while it shows a
    // link): puts the second after the first whatever their focus policies just now.
    static void SetTabOrder(QWidget* first, QWidget* second);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab go from link to link, then leave the label.
    bool focusNextPrevChild(bool next) override;

private:
    int linkCount() const;
    // Whether the label is its window's focus widget (also while another window is active).
    bool keyboardHere() const;
    // Brings the Tab stop and the highlighted link in step with the text the label holds now.
    void followText();
    void updateKeyboardAccess();
    // Highlights the links from the first on until the one counted from 0 is.
    void highlightLink(int link);
    // No link stays highlighted.
    void dropHighlight();

    int _link = -1;     // the highlighted link, counted from 0; -1 while none is
    QString _followed;  // the text the Tab stop and the highlight were last brought in step with
    bool _followedOnce = false;
    bool _highlightWhenActive = false;  // takeKeyboard() while the window was not active
};
