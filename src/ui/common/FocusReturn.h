// Gives the keyboard back to the window that a prompt came from once the prompt closes.
//
// Without a window manager nothing else does: X leaves the keyboard on the root window, where Tab
// moves nothing and Enter presses nothing. With one it comes back when the manager gets to it,
// which may be after the program has moved on. So every prompt gives it back itself: the window
// that opened it is made active again, and its focus is where it was (the widget that has it in
// that window now, or, when that one is gone, hidden or disabled, the one that had it when the
// prompt opened). Nothing is given back to a window that is no longer shown, nor taken from
// another prompt that waits for an answer meanwhile. GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>

class FocusReturn {
public:
    // Remembers the window of opener (the active window when opener is null) and where its focus
    // is now.
    explicit FocusReturn(QWidget* opener);
    // Gives the keyboard back: a prompt run with exec() holds one while it runs.
    ~FocusReturn();
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

    // For a prompt that is shown and answered without a nested loop (open(), show()): the keyboard
    // goes back to opener's window (the window active now when opener is null) when the program
    // hides the prompt (an answer, a close, a dismissal) while the prompt has the keyboard. Call
    // it before the prompt's answer is handled (before connecting to finished()), so that what the
    // answer starts finds the window active again.
    static void WhenClosed(QWidget* prompt, QWidget* opener = nullptr);

    // Makes the window active again, its focus where it was.
    void giveBack() const;

private:
    QPointer<QWidget> _window;
    QPointer<QWidget> _focus;
};
