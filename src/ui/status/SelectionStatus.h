// The latest file-selection summary of the library database (TheStatusSignals'
// fileSelectionChanged). A GUI-thread singleton like TrackStatus; it owns the descriptor it holds,
// which is never null.
#pragma once

#include <memory>

#include "base/SignalSlot.h"
#include "base/StatusSignals.h"

class SelectionStatus {
public:
    // GUI thread, after the application object exists.
    static SelectionStatus* Instance();
    // GUI thread; nothing when there is no instance.
    static void DestroyInstance();

    SelectionStatus(const SelectionStatus&) = delete;
    SelectionStatus& operator=(const SelectionStatus&) = delete;

    // Takes the descriptor over and deletes the previous one; a null one is ignored.
    void setFileSelection(StatusSignals::FileSelectionDesc* selection);
    const StatusSignals::FileSelectionDesc& getFileSelection() const { return *_selection; }

private:
    SelectionStatus();
    ~SelectionStatus();

    std::unique_ptr<StatusSignals::FileSelectionDesc> _selection;
    ConnectorGroup<SelectionStatus> _connectors;
};
