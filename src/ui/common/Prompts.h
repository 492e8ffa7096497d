// The one place where windows ask the user something modal: message boxes and folder choosers.
// The program runs them for real; tests install prompts of their own that answer from a script
// (and may look at the box that was built). GUI thread.
#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

class Prompts {
public:
    virtual ~Prompts() = default;

    // Runs a message box that the caller has built and returns what QMessageBox::exec returns; the
    // caller reads QMessageBox::clickedButton for custom buttons.
    virtual int execMessageBox(QMessageBox& box) = 0;
    // Asks for an existing folder; empty when the user cancelled.
    virtual QString chooseDirectory(QWidget* parent, const QString& caption, const QString& startFolder) = 0;

    // The prompts in force: the real ones unless a test installed its own.
    static Prompts& Current();
    // Null puts the real prompts back.
    static void Install(std::unique_ptr<Prompts> prompts);
};
