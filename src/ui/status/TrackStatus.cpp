/*
 * Keeps each upload thread's current file, with its sent and skipped bytes, in a map keyed by
 * thread id, updated by slots that the core's upload signals reach on the GUI event loop. A
 * started upload replaces any entry of its thread and a finished one erases it. Progress or skip
 * bytes for an unknown thread are traced as errors and dropped. getProgressLines turns the entries
 * into percentage lines.
 */
#include "ui/status/TrackStatus.h"

#include <QString>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"

namespace {
TrackStatus* theInstance = nullptr;
}

// Size 0 gives 0 rather than dividing by zero; 100 or more is capped and anything less is
// truncated, so 1500 of 1000 bytes gives 100 and 999 of 1000 gives 99.
int TransferPercent(double done, unsigned size) {
    if (size == 0) {
        return 0;
    }
    const double percent = done / size * 100.0;
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

TrackStatus* TrackStatus::Instance() {
    if (theInstance == nullptr) {
        theInstance = new TrackStatus();
    }
    return theInstance;
}

void TrackStatus::DestroyInstance() {
    delete theInstance;
    theInstance = nullptr;
}

TrackStatus::TrackStatus() : _connectors(this, QTMainEventLoop::Instance()) {
    _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileUploadStarted, &TrackStatus::addTrack);
    _connectors.Connect<Connector1>(TheStatusSignals.fileUploadFinished, &TrackStatus::removeTrack);
    _connectors.Connect<Connector2>(TheStatusSignals.fileUploadProgress, &TrackStatus::reportProgress);
    _connectors.Connect<Connector2>(TheStatusSignals.fileUploadSkipBytes, &TrackStatus::addSkipBytes);
}

TrackStatus::~TrackStatus() { _connectors.DisconnectAll(); }

void TrackStatus::addTrack(unsigned long thread, const StatusSignals::TrackDesc& track) {
    _tracks[thread] = Entry{track.name, 0, track.size, 0};
}

void TrackStatus::removeTrack(unsigned long thread) { _tracks.erase(thread); }

void TrackStatus::reportProgress(unsigned long thread, unsigned int bytes) {
    auto found = _tracks.find(thread);
    if (found == _tracks.end()) {
        ZYN_TRACE(TRACE_ERROR, "Attempting to update a track status for a thread which has not been registered.");
        return;
    }
    // Progress carries a running total, so it replaces sent rather than adding to it.
    found->second.sent = bytes;
}

void TrackStatus::addSkipBytes(unsigned long thread, unsigned int bytes) {
    auto found = _tracks.find(thread);
    if (found == _tracks.end()) {
        ZYN_TRACE(TRACE_ERROR, "Attempting to add skip bytes for a thread which has not been registered.");
        return;
    }
    // Skip bytes add up across reports.
    found->second.skipped += bytes;
}

QStringList TrackStatus::getProgressLines() const {
    QStringList lines;
    for (const auto& [thread, entry] : _tracks) {
        lines << QStringLiteral("%1% - %2")
                     .arg(QString::number(TransferPercent(entry.skipped + entry.sent, entry.size)),
                          QString::fromStdString(entry.name));
    }
    return lines;
}
