// Selections for upload, the selection counts and the failure report file.
#include "library/database/FileDatabaseSelection.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"

// The groups of rows the change counters count.
using enum FileDatabaseChangeCounters::ChangeGroup;

namespace {

// The podcast set of the "MusicIsPodcast in (...)" conditions.
const char* PodcastSet(bool filterOutPodcasts) { return filterOutPodcasts ? "0" : "0, 1"; }

// Every Id the query yields, read before anything is updated (whether a running query sees updates
// made on its own connection is undefined). False when the query cannot be run or ends in an error:
// a selection that could not read what to select has not been made.
bool ReadIds(DatabaseHandle& handle, const char* sql, std::vector<int>& ids) {
    // When the query cannot start, ids is left as it was.
    if (!handle.Query(sql)) {
        return false;
    }
    while (handle.NextRow(DB_HERE)) {
        ids.push_back(handle.GetInteger("Id"));
    }
    // SQLITE_DONE in the low byte means every row was read, not only the rows before an error.
    const bool done = (handle.LastReturnCode() & 0xFF) == SQLITE_DONE;
    // Ends the query before returning, which frees the handle for the updates that follow.
    handle.EndQuery();
    return done;
}

}  // namespace

// The value is compared in seconds through DATETIME(%d, 'unixepoch') against MusicLastScanned.
SelectionCondition SelectionCondition::NewSongs(int lastUploadTime, bool filterOutPodcasts) {
    SelectionCondition condition;
    condition._kind = Kind::NewSongs;
    condition._value = lastUploadTime;
    condition._filterOutPodcasts = filterOutPodcasts;
    return condition;
}

// The id is cast to int for the %d format. The podcast filter plays no part for this kind.
SelectionCondition SelectionCondition::OneFile(unsigned fileId) {
    SelectionCondition condition;
    condition._kind = Kind::OneFile;
    condition._value = static_cast<int>(fileId);
    return condition;
}

FileDatabaseSelection::FileDatabaseSelection(FileDatabaseCore& core, FileDatabaseChangeCounters& counters,
                                             FileDatabaseCounts& counts)
    : _core(core), _counters(counters), _counts(counts) {}

// Inserts one REVISIONS row numbered with the open revision. Its deletion columns are always 0,
// and its Date is Core().Now() cast to int. The revision is closed only after the insert succeeds,
// so a failed insert leaves it open.
bool FileDatabaseSelection::addRevision(DatabaseHandle& handle, unsigned additions, unsigned playlistAdditions,
                                        unsigned entryAdditions) {
    if (!handle.Execute(SqlFormat("insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, "
                                  "PlaylistDeletions, PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, "
                                  "%d, %d, %d, %d, %d, %d, %d)",
                                  static_cast<int>(Core().OpenRevision()), static_cast<int>(additions), 0,
                                  static_cast<int>(playlistAdditions), 0, static_cast<int>(entryAdditions), 0,
                                  static_cast<int>(Core().Now())),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error inserting new revision");
        return false;
    }
    Core().CloseRevision();
    return true;
}

bool FileDatabaseSelection::addNewFileRevision(DatabaseHandle& handle, unsigned count) {
    return addRevision(handle, count, 0, 0);
}

// A selected playlist counts as one playlist addition.
bool FileDatabaseSelection::addNewPlaylistRevision(DatabaseHandle& handle) { return addRevision(handle, 0, 1, 0); }

bool FileDatabaseSelection::addNewPlaylistEntryRevision(DatabaseHandle& handle, unsigned count) {
    return addRevision(handle, 0, 0, count);
}

// Reads every id first, then selects each file and stamps it with the open revision. A revision
// row is added every GetMaxChangePerDelta updates. With a maximum of 100 and 250 ids, the rows
// count 100, 100 and 50. OpenRevision is asked again for each update, so the updates after a close
// carry whatever it gives then.
bool FileDatabaseSelection::UpdateXFiles(DatabaseHandle& handle, const char* select) {
    std::vector<int> ids;
    if (!ReadIds(handle, select, ids)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error reading the files to select");
        return false;
    }
    unsigned count = 0;
    for (int id : ids) {
        if (!handle.Execute(SqlFormat("update XFILES set MusicUploadSelected = 1, RevisionAdded = %d where Id = %d",
                                      static_cast<int>(Core().OpenRevision()), id),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "SQL error updating XFILES");
            return false;
        }
        // With a maximum of 0, the test holds after every file, so each file gets its own revision
        // row.
        if (++count >= Core().GetMaxChangePerDelta()) {
            if (!addNewFileRevision(handle, count)) {
                return false;
            }
            count = 0;
        }
    }
    if (count > 0 && !addNewFileRevision(handle, count)) {
        return false;
    }
    return true;
}

// Builds the condition for the kind and selects every matching file in one transaction. A failure
// rolls the transaction back, and no revision claim is committed.
bool FileDatabaseSelection::SelectCommon(const SelectionCondition& condition, unsigned& revision) {
    FileDatabaseLock::Holder hold(Core().Lock());
    SqlText where;
    switch (condition._kind) {
        case SelectionCondition::Kind::NewSongs:
            where = SqlFormat(
                "MusicLastScanned >= DATETIME(%d, 'unixepoch') and MusicUploadSelected = 0 and "
                "MusicIsPodcast in (%s)",
                condition._value, PodcastSet(condition._filterOutPodcasts));
            break;
        case SelectionCondition::Kind::OneFile:
            where = SqlFormat("Id = %d", condition._value);
            break;
        case SelectionCondition::Kind::AllUnselected:
            where =
                SqlFormat("MusicUploadSelected=0 and MusicIsPodcast in (%s)", PodcastSet(condition._filterOutPodcasts));
            break;
        case SelectionCondition::Kind::Podcasts:
            where = SqlFormat("MusicIsPodcast = 1 and MusicUploadSelected = 0");
            break;
    }
    // A condition that could not be formatted selects nothing and gives false.
    if (!where.ok()) {
        return false;
    }
    // The connection first: a write may wait for the scan's batch, and the revisions go on meanwhile.
    DatabaseHandle handle(Core().GetDatabase());
    // `revision` is set to the first revision this selection uses, before the transaction starts,
    // and it is set even when the selection fails.
    revision = Core().OpenRevision();
    // The revisions a failed selection inserted went with its transaction: their numbers are free.
    FileDatabaseCore::RevisionClaim claim(Core());
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "SQL error on BEGIN TRANSACTION");
        return false;
    }
    SqlText select =
        SqlFormat("select Id from XFILES where %s and isFolder=0 and revisionDeleted is null", where.c_str());
    if (!UpdateXFiles(handle, select.c_str())) {
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "SQL error on COMMIT");
        return false;
    }
    // The claim is marked committed only once the commit has succeeded.
    claim.Committed();
    return true;
}

bool FileDatabaseSelection::SelectAllUnselected(unsigned& revision) {
    SelectionCondition condition;
    condition._kind = SelectionCondition::Kind::AllUnselected;
    // Podcasts are filtered according to the configuration's current setting.
    condition._filterOutPodcasts = TheConfig->GetFilterOutPodcasts();
    return SelectCommon(condition, revision);
}

bool FileDatabaseSelection::SelectPodcasts(bool filterOutPodcasts, unsigned& revision) {
    // While podcasts are filtered out there is nothing to select. The call succeeds and `revision`
    // is left untouched.
    if (filterOutPodcasts) {
        return true;
    }
    SelectionCondition condition;
    condition._kind = SelectionCondition::Kind::Podcasts;
    return SelectCommon(condition, revision);
}

// In one transaction it selects the list's files not yet selected, stamps the list when it has no
// ServerId, and stamps its entries that have no ServerEntryId. The revision rows are chunked as in
// UpdateXFiles. Any failure before the commit rolls back everything.
bool FileDatabaseSelection::SelectPlaylist(std::string externalId, unsigned& revision) {
    FileDatabaseLock::Holder hold(Core().Lock());
    DatabaseHandle handle(Core().GetDatabase());
    revision = Core().OpenRevision();
    FileDatabaseCore::RevisionClaim claim(Core());
    if (!handle.BeginTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "FileDatabase::SelectPlaylists(): SQL error on BEGIN TRANSACTION");
        return false;
    }
    auto fail = [&handle]() {
        handle.RollbackTransaction();
        return false;
    };
    // The column is aliased to Id because ReadIds reads the "Id" column. The external id is quoted
    // with %q.
    SqlText files = SqlFormat(
        "select XFileId as Id from LISTITEMS as l inner join XFILES as x on l.XFileId = x.Id "
        "where ListId = '%q' and x.MusicUploadSelected = 0",
        externalId.c_str());
    if (!UpdateXFiles(handle, files.c_str())) {
        return fail();
    }
    if (!handle.Execute(SqlFormat("update LISTS set RevisionAdded = %d where ExternalId = '%q' and ServerId is null",
                                  static_cast<int>(Core().OpenRevision()), externalId.c_str()),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error updating LISTS");
        return fail();
    }
    // The playlist revision is added only when the LISTS update changed a row. A list that already
    // has a ServerId, or that is missing, adds none.
    if (handle.GetChangedRowCount() > 0 && !addNewPlaylistRevision(handle)) {
        return fail();
    }
    std::vector<int> entries;
    // The entry ids are read completely before any of the entries is updated.
    SqlText entryQuery =
        SqlFormat("select Id from LISTITEMS where ListId = '%q' and ServerEntryId is null", externalId.c_str());
    if (!ReadIds(handle, entryQuery.c_str(), entries)) {
        ZYN_TRACE(TRACE_ERROR, "SQL error reading the playlist's entries");
        return fail();
    }
    unsigned count = 0;
    for (int id : entries) {
        if (!handle.Execute(SqlFormat("update LISTITEMS set RevisionAdded = %d where Id = %d",
                                      static_cast<int>(Core().OpenRevision()), id),
                            DB_HERE)) {
            ZYN_TRACE(TRACE_ERROR, "SQL error updating LISTITEMS");
            return fail();
        }
        if (++count >= Core().GetMaxChangePerDelta()) {
            if (!addNewPlaylistEntryRevision(handle, count)) {
                return fail();
            }
            count = 0;
        }
    }
    if (count > 0 && !addNewPlaylistEntryRevision(handle, count)) {
        return fail();
    }
    if (!handle.CommitTransaction()) {
        ZYN_TRACE(TRACE_ERROR, "SQL error on COMMIT");
        return false;
    }
    claim.Committed();
    return true;
}

// The counts are remembered against the change version of the selection, playlist-item and root
// groups, and against the inputs. Get fills them through the lambda. The lambda's result reports
// whether every count succeeded.
void FileDatabaseSelection::GetFileSelectionInfo(StatusSignals::FileSelectionDesc* desc) {
    if (desc == nullptr) {
        return;
    }
    FileDatabaseLock::Holder hold(Core().Lock());
    const FileDatabaseCounts::SelectionInputs inputs = {.lastUploadTime = TheConfig->GetLastUploadTime(),
                                                        .filterOutPodcasts = TheConfig->GetFilterOutPodcasts(),
                                                        .musicSource = TheConfig->GetMusicFilesSharing()};
    DatabaseHandle handle(Core().GetDatabaseToRead());
    const StatusSignals::FileSelectionDesc& selection = _counts.RememberedSelection().Get(
        _counters.ChangeVersion(kFileSelection | kPlaylistItems | kRoots), inputs,
        [&](StatusSignals::FileSelectionDesc& counts) {
            _counts.CountedFromRows();
            const char* podcasts = PodcastSet(inputs.filterOutPodcasts);
            bool counted = true;
            // A query that cannot be prepared gives -1. One that is prepared but yields no row
            // gives 0. In both cases counted turns false.
            auto count = [&](const SqlText& sql) {
                DatabaseQuery query(handle, sql.c_str());
                if (query.IsPrepared() && query.NextRow(DB_HERE)) {
                    return query.GetInteger(0);
                }
                counted = false;
                return query.IsPrepared() ? 0 : -1;
            };
            counts.newCount =
                count(SqlFormat("select count(*) from XFILES where MusicLastScanned >= "
                                "datetime(%d, 'unixepoch') and MusicUploadSelected = 0 and "
                                "MusicIsPodcast in (%s)",
                                inputs.lastUploadTime, podcasts));
            counts.unselectedCount =
                count(SqlFormat("select count(*) from XFILES where MusicUploadSelected = 0 "
                                "and isFolder=0 and MusicIsPodcast in (%s)",
                                podcasts));
            SqlText query;
            const char* keyColumn = nullptr;
            // Values 2 and 3 of the music source count per list, and 0 and 4 count per root
            // directory. Any other value leaves countByKey empty.
            if (inputs.musicSource == 2 || inputs.musicSource == 3) {
                query = SqlFormat(
                    "select l.ListID as ListId, count(*) as Count from LISTITEMS as l inner join XFILES as x on "
                    "l.XFileId = x.Id where x.MusicUploadSelected = 0 and MusicIsPodcast in (%s) group by ListId",
                    podcasts);
                keyColumn = "ListId";
            } else if (inputs.musicSource == 0 || inputs.musicSource == 4) {
                query = SqlFormat(
                    "select r.Directory as Folder, count(*) as Count from ROOTS as r INNER JOIN XFILES  as x on "
                    "r.Id = x.RootId where x.MusicUploadSelected=0 and x.isFolder=0 group by Directory;");
                keyColumn = "Folder";
            }
            if (keyColumn != nullptr) {
                // A query that fails to start marks the counts as incomplete, and HasQuery skips
                // reading its rows.
                counted = handle.Query(query) && counted;
                if (handle.HasQuery()) {
                    while (handle.NextRow(DB_HERE)) {
                        counts.countByKey[handle.GetString(keyColumn)] = handle.GetInteger("Count");
                    }
                    // The low byte has to be SQLITE_DONE, or the per-key counts are only partial.
                    counted = counted && (handle.LastReturnCode() & 0xFF) == SQLITE_DONE;
                    handle.EndQuery();
                }
            }
            // What could not be counted is given as it came out, and counted again next time.
            return counted;
        });
    desc->newCount = selection.newCount;
    desc->unselectedCount = selection.unselectedCount;
    // Entries are assigned by key, so keys already in desc that are not in the selection keep
    // their values.
    for (const auto& [key, count] : selection.countByKey) {
        desc->countByKey[key] = count;
    }
}

namespace {

// Writes one group: the label line, one line per stored path, an empty line; collects the entries.
int WriteGroup(DatabaseHandle& handle, FILE* file, const char* column, int code, const ZynUtf8String& label,
               std::vector<StatusSignals::FailureReportParameters::Entry>& entries) {
    // The label is written only before the first row, so a group without rows writes nothing at
    // all. The query is ended in every case, and the number of rows is returned.
    int rows = 0;
    while (handle.NextRow(DB_HERE)) {
        if (rows == 0) {
            std::fprintf(file, "%s:\n", label.data());
        }
        const std::string path = handle.GetString(column);
        std::fprintf(file, "%s\n", path.c_str());
        StatusSignals::FailureReportParameters::Entry entry;
        entry.path = ZynUtf8String(path);
        entry.code = code;
        entries.push_back(std::move(entry));
        ++rows;
    }
    if (rows > 0) {
        std::fputs("\n", file);
    }
    handle.EndQuery();
    return rows;
}

}  // namespace

int FileDatabaseSelection::writeScanFailures(DatabaseHandle& handle, FILE* file, int reason, const ZynUtf8String& label,
                                             std::vector<StatusSignals::FailureReportParameters::Entry>& entries) {
    // When the query cannot start, nothing is written and the group counts 0 files.
    if (!handle.Query(SqlFormat("select FilePath from SCANFAILURES where ErrorReason = %d", reason))) {
        return 0;
    }
    return WriteGroup(handle, file, "FilePath", reason, label, entries);
}

int FileDatabaseSelection::writeUploadFailures(DatabaseHandle& handle, FILE* file, int status,
                                               const ZynUtf8String& label,
                                               std::vector<StatusSignals::FailureReportParameters::Entry>& entries,
                                               bool last) {
    const int batch = TheConfig->GetCurrentBatchRevision();
    // `last` takes the uploads added from the current batch revision on, and otherwise those added
    // before it. Grouping by md5hash lists each content hash once, so copies of one file appear in
    // a single line.
    SqlText query = last ? SqlFormat(
                               "select FileHandle from XFILES where MusicUploadStatus = %d and RevisionAdded >= "
                               "%d and RevisionDeleted is null and isFolder = 0 group by md5hash",
                               status, batch)
                         : SqlFormat(
                               "select FileHandle from XFILES where MusicUploadStatus = %d and RevisionAdded < %d "
                               "and RevisionDeleted is null and isFolder = 0 group by md5hash",
                               status, batch);
    if (!handle.Query(query)) {
        return 0;
    }
    return WriteGroup(handle, file, "FileHandle", status, label, entries);
}

void FileDatabaseSelection::PrepareUnopenedFailureReport(StatusSignals::FailureReportParameters* params,
                                                         const std::string& problem) {
    if (params == nullptr) {
        return;
    }
    // Without a problem text the line reads "not yet tried".
    const std::string line =
        "The music library cannot be opened (" + (problem.empty() ? std::string("not yet tried") : problem) + ")";
    if (FILE* file = _Port_fopen(params->reportPath, ZYN_FOPEN_WRITE, ZYN_FILE_TEXT)) {
        std::fprintf(file, "%s\nNothing is scanned or uploaded until it opens.\n", line.c_str());
        std::fclose(file);
    } else {
        ZYN_TRACE(TRACE_ERROR, "Major ERROR: could not open file %s with error: %d",
                  ZynNativePath::Display(params->reportPath).c_str(), errno);
    }
    // Follows the "label: n" form of the summaries, with the whole line as the label and 1 as the
    // count. The earlier errors are cleared. Both values are set even when the file could not be
    // written.
    params->lastErrors = ZynUtf8String(line + ": 1\n");
    params->previousErrors = ZynUtf8String();
}

// Writes the scan failures by reason, then the upload failures of the current batch, then the
// earlier ones. Each group adds a "label: n" line to its summary only when n > 0, so a label with
// 3 files gives "label: 3". When the file cannot be opened, params is left untouched.
void FileDatabaseSelection::PrepareFailureReportInFile(StatusSignals::FailureReportParameters* params) {
    if (params == nullptr) {
        return;
    }
    FileDatabaseLock::Holder hold(Core().Lock());
    FILE* file = _Port_fopen(params->reportPath, ZYN_FOPEN_WRITE, ZYN_FILE_TEXT);
    if (file == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Major ERROR: could not open file %s with error: %d",
                  ZynNativePath::Display(params->reportPath).c_str(), errno);
        return;
    }
    DatabaseHandle handle(Core().GetDatabaseToRead());
    std::string lastErrors;
    std::string previousErrors;
    // "%s: %i\n": the label and the number of files.
    auto summary = [](const ZynUtf8String& label, int n) {
        return std::string(label.data(), label.length()) + ": " + std::to_string(n) + "\n";
    };
    for (const auto& [reason, label] : params->errorReasonLabels) {
        int n = writeScanFailures(handle, file, reason, label, params->scanFailures);
        if (n > 0) {
            lastErrors += summary(label, n);
        }
    }
    for (const auto& [status, label] : params->uploadStatusLabels) {
        int n = writeUploadFailures(handle, file, status, label, params->lastFailures, true);
        if (n > 0) {
            lastErrors += summary(label, n);
        }
    }
    for (const auto& [status, label] : params->uploadStatusLabels) {
        int n = writeUploadFailures(handle, file, status, label, params->previousFailures, false);
        if (n > 0) {
            previousErrors += summary(label, n);
        }
    }
    // The entries are appended to params->scanFailures, lastFailures and previousFailures, none of
    // which is cleared first. Only the summaries replace what params held.
    std::fclose(file);
    params->lastErrors = ZynUtf8String(lastErrors);
    params->previousErrors = ZynUtf8String(previousErrors);
}
