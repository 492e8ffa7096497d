// The uploads in transfer, per upload thread, as the core reports them through TheStatusSignals.
// A process-wide singleton of the GUI thread: created on first use, its connections deliver on the
// GUI event loop in emission order, and DestroyInstance removes it before the application object
// goes.
#pragma once

#include <QStringList>

#include <map>
#include <string>

#include "base/SignalSlot.h"
#include "base/StatusSignals.h"

class TrackStatus {
public:
    struct Entry {
        std::string name;
        double sent = 0;       // bytes sent in this session (a total)
        unsigned size = 0;     // bytes the upload sends
        unsigned skipped = 0;  // bytes that a resumed upload does not send again
    };

    // GUI thread, after the application object exists.
    static TrackStatus* Instance();
    // GUI thread; nothing when there is no instance.
    static void DestroyInstance();

    TrackStatus(const TrackStatus&) = delete;
    TrackStatus& operator=(const TrackStatus&) = delete;

    // The slots, one per signal.
    void addTrack(unsigned long thread, const StatusSignals::TrackDesc& track);
    void removeTrack(unsigned long thread);
    void reportProgress(unsigned long thread, unsigned int bytes);
    void addSkipBytes(unsigned long thread, unsigned int bytes);

    // "<percent>% - <name>" per track, in ascending thread id.
    QStringList getProgressLines() const;
    const std::map<unsigned long, Entry>& entries() const { return _tracks; }

private:
    TrackStatus();
    ~TrackStatus();

    std::map<unsigned long, Entry> _tracks;
    ConnectorGroup<TrackStatus> _connectors;
};

// (done + skipped) / size as a whole percentage, at most 100; 0 for size 0.
int TransferPercent(double done, unsigned size);
