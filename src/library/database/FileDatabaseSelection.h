// Selections for upload, the selection counts and the failure report file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/StatusSignals.h"
#include "base/ZynString.h"
#include "library/database/FileDatabaseCounts.h"

// Which files a common selection takes. The library builds the SQL text itself: no text crosses in
// from the caller.
class SelectionCondition {
public:
    // Unselected songs scanned since the last upload (seconds since 1970); podcasts only when they are
    // not filtered out.
    static SelectionCondition NewSongs(int lastUploadTime, bool filterOutPodcasts);
    // One file, also when it is selected already (its metadata is sent again).
    static SelectionCondition OneFile(unsigned fileId);

private:
    friend class FileDatabaseSelection;
    enum class Kind { NewSongs, OneFile, AllUnselected, Podcasts };
    Kind _kind = Kind::OneFile;
    int _value = 0;
    bool _filterOutPodcasts = false;
};

class FileDatabaseSelection {
public:
    FileDatabaseSelection(FileDatabaseCore& core, FileDatabaseChangeCounters& counters, FileDatabaseCounts& counts);
    FileDatabaseSelection(const FileDatabaseSelection&) = delete;
    FileDatabaseSelection& operator=(const FileDatabaseSelection&) = delete;

    // Selections: each stamps the files (playlists, entries) in new revisions of at most the cap;
    // `revision` receives the first revision used. One transaction each, begun as a writer: false
    // when any step failed (nothing of it is kept), a failed read of what to select included.
    bool SelectCommon(const SelectionCondition& condition, unsigned& revision);
    bool SelectAllUnselected(unsigned& revision);
    bool SelectPodcasts(bool filterOutPodcasts, unsigned& revision);
    bool SelectPlaylist(std::string externalId, unsigned& revision);
    void GetFileSelectionInfo(StatusSignals::FileSelectionDesc* desc);
    // Writes the failure report file and fills the record's result fields.
    void PrepareFailureReportInFile(StatusSignals::FailureReportParameters* params);
    // The report while the database cannot be opened: one line that says so, with the cause.
    static void PrepareUnopenedFailureReport(StatusSignals::FailureReportParameters* params,
                                             const std::string& problem);

private:
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;
    FileDatabaseChangeCounters& _counters;
    FileDatabaseCounts& _counts;

    // Selection steps (the caller holds the lock and a transaction on the handle).
    bool UpdateXFiles(DatabaseHandle& handle, const char* select);
    bool addNewFileRevision(DatabaseHandle& handle, unsigned count);
    bool addNewPlaylistRevision(DatabaseHandle& handle);
    bool addNewPlaylistEntryRevision(DatabaseHandle& handle, unsigned count);
    int writeScanFailures(DatabaseHandle& handle, FILE* file, int reason, const ZynUtf8String& label,
                          std::vector<StatusSignals::FailureReportParameters::Entry>& entries);
    int writeUploadFailures(DatabaseHandle& handle, FILE* file, int status, const ZynUtf8String& label,
                            std::vector<StatusSignals::FailureReportParameters::Entry>& entries, bool last);
    bool addRevision(DatabaseHandle& handle, unsigned additions, unsigned playlistAdditions, unsigned entryAdditions);
};
