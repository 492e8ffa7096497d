/*
 * Holds the latest file-selection descriptor, which fileSelectionChanged delivers on the GUI event
 * loop; Instance creates the one instance when first asked and DestroyInstance deletes it.
 */
#include "ui/status/SelectionStatus.h"

#include "base/GlobalSignals.h"
#include "base/qt/QTMainEventLoop.h"

namespace {
SelectionStatus* theInstance = nullptr;
}

SelectionStatus* SelectionStatus::Instance() {
    if (theInstance == nullptr) {
        theInstance = new SelectionStatus();
    }
    return theInstance;
}

void SelectionStatus::DestroyInstance() {
    delete theInstance;
    theInstance = nullptr;
}

// Starts with a default descriptor, so getFileSelection can dereference it before any signal
// arrives.
SelectionStatus::SelectionStatus()
    : _selection(std::make_unique<StatusSignals::FileSelectionDesc>()), _connectors(this, QTMainEventLoop::Instance()) {
    _connectors.Connect<Connector1>(TheStatusSignals.fileSelectionChanged, &SelectionStatus::setFileSelection);
}

SelectionStatus::~SelectionStatus() { _connectors.DisconnectAll(); }

void SelectionStatus::setFileSelection(StatusSignals::FileSelectionDesc* selection) {
    if (selection != nullptr) {
        _selection.reset(selection);
    }
}
