/*
 * Picks the prompts that windows use: an installed set when there is one, otherwise a built-in set
 * that runs the real Qt dialogs while a FocusReturn object made from the dialog's parent stays
 * alive.
 */
#include "ui/common/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include <utility>

#include "ui/common/FocusReturn.h"

namespace {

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
    // Installed() is checked on every call, so installing or clearing prompts applies from the
    // next prompt onward.
    return Installed() ? *Installed() : interactive;
}

void Prompts::Install(std::unique_ptr<Prompts> prompts) { Installed() = std::move(prompts); }
