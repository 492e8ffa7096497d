// The scan failures a pass records, and the files the readers refused: met again unchanged, they
// are not read again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/SchemaEnumerations.h"
#include "library/database/FileDatabaseCore.h"
#include "library/database/LibraryEnumerations.h"
#include "library/database/ScanFailureRows.h"

class XFile;

class FileDatabaseScanFailures {
public:
    explicit FileDatabaseScanFailures(FileDatabaseCore& core);
    FileDatabaseScanFailures(const FileDatabaseScanFailures&) = delete;
    FileDatabaseScanFailures& operator=(const FileDatabaseScanFailures&) = delete;

    static constexpr const char* kRemoveScanFailureSql = "delete from SCANFAILURES where rowid = ?1";

    bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason);
    // A file (`path` below the root) that the readers refused: its scan failure, as InsertScanFailure,
    // and, during a full update, what lets later updates leave it unread while it stays unchanged
    // (AskAboutStoredFile): its size and times (the record's, and `precise`), kept in memory and, in
    // the update's batch, in REFUSEDFILES, so that the updates of the next starts know it too.
    bool RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                    std::unique_ptr<XFile> record, XFileErrorReason reason,
                    const PreciseTimes& precise = PreciseTimes());
    void ClearScanFailures();
    // The scan failures the table holds (those of the last pass, also of an earlier run); 0 when
    // they cannot be counted.
    int CountScanFailures();
    // A pass's scan failures: the table ends up holding what the pass recorded, as if it had been
    // emptied when the pass began (ClearScanFailures), but a failure recorded again that the table
    // holds already is not written again, also one an earlier run wrote. BeginScanFailures where a
    // pass would empty the table; EndScanFailures once it is over (whatever its outcome) takes out
    // what it did not record; after a pass that failed for the database's sake it writes nothing,
    // and the next pass reads the table again first.
    void BeginScanFailures();
    void EndScanFailures(bool passFailed = false);

    // The refused files as the full update asks about them (the caller holds the lock).
    // Reads the refused files the file keeps, once a process (before its first full update); rows
    // kept for other readers go. False when they could not be read (tried again at the next update).
    bool LoadRefusals();
    // A full update begins: no refused file met yet.
    void BeginRefusalRound() { ++_failures.refusalRound; }
    bool AnyRefusal() const { return !_failures.refusals.empty(); }
    // The file (`stored` below the root) was refused before and is as it was then (`size`,
    // `modificationTime`, `precise`), not met before in this update: it counts as met, its scan
    // failure is recorded again and `reason` says why it was refused. A refused file that changed
    // is forgotten when `forgetChanged` (it is read again, and refused again or not).
    bool RefusedUnchanged(unsigned rootId, const std::string& stored, uint32_t size, int64_t modificationTime,
                          const PreciseTimes& precise, XFileErrorReason& reason, bool forgetChanged);
    // The refused files of the root under one folder (below the root in stored form; the whole root
    // when empty) count as met in this update: the folder cannot be read now, so nothing tells that
    // they are gone, and they are not read again once it can be.
    void KeepRefusalsUnder(unsigned rootId, const std::string& storedFolder);
    // A full update ended well: the refusals it did not meet are gone or were not reached.
    void DropUnmetRefusals();

private:
    // The file is opened by FileDatabase, which makes REFUSEDFILES.
    friend class FileDatabase;
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;

    // The scan failures as this process wrote them, and the files the readers refused.
    using FailureRow = ScanFailureRows::Row;
    using Refusal = ScanFailureRows::Refusal;
    ScanFailureRows _failures;
    // Records a scan failure by the stored form of its full path (InsertScanFailure's work);
    // `recorded`, when given, receives the row that holds it (null when the rows are not held).
    bool RecordScanFailure(const std::string& stored, XFileErrorReason reason, FailureRow** recorded = nullptr);
    const std::string& RefusalKey(unsigned rootId, const std::string& stored);
    // A refused file met again: true when it is as it was then (`size`, `modificationTime`, `precise`)
    // and not met before in this update; it counts as met, its scan failure is recorded again and
    // `reason` says why it was refused.
    bool RefusedAgain(Refusal& refusal, uint32_t size, int64_t modificationTime, const PreciseTimes& precise,
                      XFileErrorReason& reason);
    // A refusal forgotten (the file changed): its row of REFUSEDFILES goes in the update's batch.
    void ForgetRefusal(std::unordered_map<std::string, Refusal>::iterator refusal);
    // Takes the rows of refusals that the update did not meet out of REFUSEDFILES.
    void DropRefusalRows(const std::vector<std::string>& keys);
    // Makes REFUSEDFILES where the file lacks it; false when it is not there.
    bool KeepRefusedFiles(DatabaseHandle& handle);
    // The rows of SCANFAILURES are no longer held as this process wrote them (a batch lost, a pass
    // failed, the table emptied): the next pass empties it first.
    void ForgetFailureRows();
    // Reads the table's scan failures into the rows this process holds; false (nothing held) when
    // they cannot be read.
    bool HoldScanFailures();
    // The statements the full update records failures and refusals with, prepared once on its handle.
    struct FailureStatements {
        std::unique_ptr<DatabaseStatement> scanFailure;
        std::unique_ptr<DatabaseStatement> keepRefusal;
        std::unique_ptr<DatabaseStatement> forgetRefusal;
    };
    FailureStatements _statements;
};
