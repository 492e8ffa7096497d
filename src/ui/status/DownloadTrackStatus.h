// The downloads in transfer, per download thread, as the core reports them through
// TheStatusSignals. A GUI-thread singleton like TrackStatus. A cancelled download's lines go with
// the cancel: what its threads still report until they stop is not shown.
#pragma once

#include <QStringList>

#include <map>
#include <set>
#include <string>

#include "base/SignalSlot.h"
#include "base/StatusSignals.h"

class DownloadTrackStatus {
public:
    struct Entry {
        std::string name;
        double downloaded = 0;  // bytes received so far
        unsigned total = 0;     // bytes expected
    };

    // GUI thread, after the application object exists.
    static DownloadTrackStatus* Instance();
    // GUI thread; nothing when there is no instance.
    static void DestroyInstance();

    DownloadTrackStatus(const DownloadTrackStatus&) = delete;
    DownloadTrackStatus& operator=(const DownloadTrackStatus&) = delete;

    // The slots, one per signal.
    void fileDownloadStarted(unsigned long thread, const StatusSignals::DownloadTrackDesc& track);
    void fileDownloadFinished(unsigned long thread);
    void fileDownloadProgress(unsigned long thread, const StatusSignals::DownloadTrackSizes& sizes);
    void downloadCancelled();

    // "<percent>% - <name>" per track, in ascending thread id.
    QStringList getProgressLines() const;
    const std::map<unsigned long, Entry>& entries() const { return _tracks; }

private:
    DownloadTrackStatus();
    ~DownloadTrackStatus();

    std::map<unsigned long, Entry> _tracks;
    // The threads whose lines a cancel dropped, until they start another track or finish.
    std::set<unsigned long> _cancelled;
    ConnectorGroup<DownloadTrackStatus> _connectors;
};
