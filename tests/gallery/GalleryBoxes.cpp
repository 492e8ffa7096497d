// The main window's message boxes: the exit question, the question before the upload setup runs
// again (which restarts the upload), and the critical error.
#include <QMessageBox>

#include "Gallery.h"
#include "ui/shell/MainWindow.h"

namespace {

const gallery::Registration theExit("box-exit", "Exit question", [] {
    auto box = std::make_unique<QMessageBox>();
    MainWindow::prepareExitQuestion(*box);
    return gallery::Own(std::move(box));
});

const gallery::Registration theRestart("box-restart", "Question before the upload setup runs again", [] {
    auto box = std::make_unique<QMessageBox>();
    MainWindow::prepareNewSourceQuestion(*box);
    return gallery::Own(std::move(box));
});

const gallery::Registration theCriticalError("box-critical-error", "Critical error", [] {
    auto box = std::make_unique<QMessageBox>();
    MainWindow::prepareCriticalError(*box, PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
    return gallery::Own(std::move(box));
});

}  // namespace
