#pragma once

// What the window is told of the library's waiting writes, on the emitting thread, in order:
// "<side> waiting <cause>[ choice]" or "<side> idle".

#include <mutex>
#include <string>
#include <vector>

#include "base/GlobalSignals.h"

namespace testsupport {

class LibraryWriteNews {
public:
    LibraryWriteNews() {
        _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.libraryWritesWaiting, &LibraryWriteNews::Slot);
    }
    ~LibraryWriteNews() { _connectors.DisconnectAll(); }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }

private:
    void Slot(StatusSignals::LibraryWriteSide side, const StatusSignals::LibraryWritesWaiting& state) {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(std::string(side == StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS ? "downloads" : "uploads") +
                        (state.waiting ? " waiting " + std::to_string(state.cause) : " idle") +
                        (state.choice ? " choice" : ""));
    }
    std::mutex _mutex;
    std::vector<std::string> _seen;
    ConnectorGroup<LibraryWriteNews> _connectors{this, nullptr};
};

}  // namespace testsupport
