#include "ui/common/Prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace {

// Without a window manager nothing hands the keyboard back to the window that a modal prompt came
// from once the prompt closes: that window is made active again, with the focus where it was.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* parent)
        : _window(parent != nullptr ? parent->window() : QApplication::activeWindow()),
          _focus(QApplication::focusWidget()) {}
    ~FocusReturn() {
        if (_window.isNull() || !_window->isVisible()) {
            return;
        }
        _window->activateWindow();
        if (!_focus.isNull() && _focus->window() == _window && _focus->isVisible() && _focus->isEnabled()) {
            _focus->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> _window;
    QPointer<QWidget> _focus;
};

class InteractivePrompts : public Prompts {
public:
    int execMessageBox(QMessageBox& box) override {
        FocusReturn focus(box.parentWidget());
        return box.exec();
    }
    QString chooseDirectory(QWidget* parent, const QString& caption, const QString& startFolder) override {
        FocusReturn focus(parent);
        return QFileDialog::getExistingDirectory(parent, caption, startFolder);
    }
};

std::unique_ptr<Prompts>& Installed() {
    static std::unique_ptr<Prompts> prompts;
    return prompts;
}

}  // namespace

Prompts& Prompts::Current() {
    static InteractivePrompts interactive;
    return Installed() ? *Installed() : interactive;
}

void Prompts::Install(std::unique_ptr<Prompts> prompts) { Installed() = std::move(prompts); }
