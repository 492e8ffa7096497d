// The sign-in dialog that the main window opens when the program cannot sign in by itself: the
// picture, the application name, the sign-in widget and the buttons "Quit" and "Sign in". A fixed
// tool window on top of the others (while no other window of the program is shown), without a
// close button; it accepts once the sign-in succeeds
// and rejects on "Quit". GUI thread only.
#pragma once

#include <QDialog>

#include <memory>

class LoginWidgetClientLogin;

namespace Ui {
class LoginDlgClientLogin;
}

class LoginDlgClientLogin : public QDialog {
    Q_OBJECT

public:
    // Shows itself centred from a 0 ms single shot.
    explicit LoginDlgClientLogin(QWidget* parent = nullptr);
    ~LoginDlgClientLogin() override;

    LoginWidgetClientLogin* loginWidget() const;

public slots:
    // Shows the dialog centred unless it is visible already.
    void showDialog();
    // Relabels the buttons, hands OK and Apply to the sign-in widget and connects OK to a new
    // attempt (every earlier click connection of OK and Apply dropped first).
    void resetButtons();

protected:
    // Fits the buttons into the fixed width before the button row is laid out again; sees the
    // program's other windows come and go.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Stays on top of the other windows, but not while another window of the program is on screen
    // (a question, the troubleshooter or Options that its menu opened): it would hide what must be
    // answered first, or what the user just asked for.
    void updateStaysOnTop();
    // Lets each button shrink down to its own text, so that a panel's long extra button and the two
    // others share the dialog's fixed width. Answers whether a minimum width changed.
    bool fitButtonsToText();

    std::unique_ptr<Ui::LoginDlgClientLogin> _ui;
};
