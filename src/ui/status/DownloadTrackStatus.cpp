/*
 * Keeps, per download thread, the track it is transferring and its byte counts, from the core's
 * status signals, and turns them into percent lines for the download status's bottom text. A start
 * signal registers or replaces a thread's entry, progress signals update it, and a finish removes
 * it. A cancel drops every entry and remembers those threads, so progress that still arrives from
 * them is skipped quietly instead of being traced as an error. The first Instance call builds the
 * single instance, which lives until DestroyInstance.
 */
#include "ui/status/DownloadTrackStatus.h"

#include <QString>

#include "base/GlobalSignals.h"
#include "base/Trace.h"
#include "base/qt/QTMainEventLoop.h"
#include "ui/status/TrackStatus.h"

namespace {
DownloadTrackStatus* theInstance = nullptr;
}

// Built on first use; every later call returns the same object.
DownloadTrackStatus* DownloadTrackStatus::Instance() {
    if (theInstance == nullptr) {
        theInstance = new DownloadTrackStatus();
    }
    return theInstance;
}

void DownloadTrackStatus::DestroyInstance() {
    // Resetting the pointer lets a later Instance call build a fresh object.
    delete theInstance;
    theInstance = nullptr;
}

DownloadTrackStatus::DownloadTrackStatus() : _connectors(this, QTMainEventLoop::Instance()) {
    _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted,
                                               &DownloadTrackStatus::fileDownloadStarted);
    _connectors.Connect<Connector1>(TheStatusSignals.fileDownloadFinished, &DownloadTrackStatus::fileDownloadFinished);
    _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadProgress,
                                               &DownloadTrackStatus::fileDownloadProgress);
    _connectors.Connect<Connector0>(TheDownloadSignals.cancelDownload, &DownloadTrackStatus::downloadCancelled);
}

DownloadTrackStatus::~DownloadTrackStatus() { _connectors.DisconnectAll(); }

void DownloadTrackStatus::fileDownloadStarted(unsigned long thread, const StatusSignals::DownloadTrackDesc& track) {
    // A thread that starts a new track is no longer treated as cancelled; a repeated start
    // replaces its entry with zero counts.
    _cancelled.erase(thread);
    _tracks[thread] = Entry{track.name, 0, 0};
}

void DownloadTrackStatus::fileDownloadFinished(unsigned long thread) {
    _cancelled.erase(thread);
    _tracks.erase(thread);
}

void DownloadTrackStatus::downloadCancelled() {
    // Each thread that had a line is remembered before the lines go, so its late reports are
    // recognised.
    for (const auto& [thread, entry] : _tracks) {
        _cancelled.insert(thread);
    }
    _tracks.clear();
}

void DownloadTrackStatus::fileDownloadProgress(unsigned long thread, const StatusSignals::DownloadTrackSizes& sizes) {
    auto found = _tracks.find(thread);
    // Progress for an unknown thread is expected after a cancel; only otherwise is it traced as an
    // error.
    if (found == _tracks.end() && _cancelled.count(thread) != 0) {
        return;  // the rest of a cancelled track
    }
    if (found == _tracks.end()) {
        ZYN_TRACE(TRACE_ERROR, "Attempting to update a download status for a thread which has not been registered.");
        return;
    }
    found->second.downloaded = sizes.downloaded;
    found->second.total = sizes.total;
}

QStringList DownloadTrackStatus::getProgressLines() const {
    QStringList lines;
    for (const auto& [thread, entry] : _tracks) {
        lines << QStringLiteral("%1% - %2")
                     .arg(QString::number(TransferPercent(entry.downloaded, entry.total)),
                          QString::fromStdString(entry.name));
    }
    return lines;
}
