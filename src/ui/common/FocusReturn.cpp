#include "ui/common/FocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QObject>

namespace {

// Watches a prompt that closes without a nested loop, and gives the keyboard back when the
// program hides it while it has the keyboard. A hide from the window system (minimised, another
// desktop) is the window manager's to answer.
class ReturnWhenClosed : public QObject {
public:
    ReturnWhenClosed(QWidget* prompt, QWidget* opener) : QObject(prompt), _prompt(prompt), _return(opener) {
        prompt->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _prompt && event->type() == QEvent::Hide && !event->spontaneous()) {
            const QWidget* active = QApplication::activeWindow();
            if (active == nullptr || active == _prompt) {
                _return.giveBack();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* _prompt;
    FocusReturn _return;
};

bool Usable(const QWidget* widget, const QWidget* window) {
    return widget != nullptr && widget->window() == window && widget->isVisible() && widget->isEnabled();
}

}  // namespace

FocusReturn::FocusReturn(QWidget* opener)
    : _window(opener != nullptr ? opener->window() : QApplication::activeWindow()),
      _focus(_window.isNull() ? nullptr : _window->focusWidget()) {}

FocusReturn::~FocusReturn() { giveBack(); }

void FocusReturn::WhenClosed(QWidget* prompt, QWidget* opener) {
    if (prompt != nullptr) {
        new ReturnWhenClosed(prompt, opener);
    }
}

void FocusReturn::giveBack() const {
    if (_window.isNull() || !_window->isVisible()) {
        return;
    }
    // Another prompt waits for an answer: the keyboard stays there.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != _window && modal->isVisible()) {
        return;
    }
    _window->activateWindow();
    if (!Usable(_window->focusWidget(), _window) && Usable(_focus, _window)) {
        _focus->setFocus(Qt::ActiveWindowFocusReason);
    }
}
