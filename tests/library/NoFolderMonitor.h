// The folder change monitor of a system where none is available: every pass of the scan cycle past
// the scan interval scans.
#pragma once

#include <vector>

#include "library/scan/LocalFileDatabase.h"

namespace librarytest {

class NoMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>&) override {}
    bool GetChangedDirectories(std::vector<ZynFilePath>&) override { return false; }
};

}  // namespace librarytest
