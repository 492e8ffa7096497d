// The change counters of the library database and the versions read from them: a number for a
// group of rows that moves whenever any of them changes, by any connection of any process, so that
// a result remembered with it stays true while it stays the same.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/EngineTiming.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/database/FileDatabaseCore.h"
#include "library/database/SqliteUtils.h"

class FileDatabaseChangeCounters {
public:
    explicit FileDatabaseChangeCounters(FileDatabaseCore& core);
    ~FileDatabaseChangeCounters();
    FileDatabaseChangeCounters(const FileDatabaseChangeCounters&) = delete;
    FileDatabaseChangeCounters& operator=(const FileDatabaseChangeCounters&) = delete;

    // The columns of XFILES a full update's known files hold: the update reads them, and the change
    // counter of the file listing counts every update of any of them (kFileListing), so that
    // whatever changes what the known files hold makes the next update read them again.
    static constexpr const char* kKnownFileColumns =
        "Id, RootId, FileHandle, IsFolder, Size, DateModified, RevisionAdded, RevisionDeleted, MusicName, MD5Hash";
    // The change counters the file keeps (rows of CHANGECOUNTS, ids 1 to 9).
    static constexpr int kChangeCounters = 9;
    static constexpr const char* kChangeCountsSql =
        "select Id, Changes, (select schema_version from pragma_schema_version) from CHANGECOUNTS where Id between 1 "
        "and 9";

    // The groups of rows a remembered result reads, each counted by the file itself: every
    // insert, update and delete of their rows, by any connection of any process, counts a change
    // (triggers the file keeps, made when it is opened). A result read after ChangeVersion of the
    // groups it reads stays true for as long as that version stays the same, whatever else is
    // written meanwhile (the upload and download queues, the scan failures, the revisions).
    enum ChangeGroup : unsigned {
        kFileRows = 1u << 0,       // XFILES, any column (but the time a new row was stamped with)
        kFileListing = 1u << 1,    // XFILES rows added or deleted, or their id, place, kind, size,
                                   // time, revisions or music name changed (what a pass's known
                                   // files hold)
        kFileSelection = 1u << 2,  // XFILES, any column but a song's upload state and server id
                                   // (what the selection and the count to upload read)
        kPlaylists = 1u << 3,      // LISTS
        kPlaylistItems = 1u << 4,  // LISTITEMS
        kRoots = 1u << 5,          // ROOTS
        kUploadCounts = 1u << 6,   // XFILES rows with an upload state other than none or 0 (the rows
                                   // the upload counts count) added or deleted, or their state, audio
                                   // hash, revisions or folder flag changed; rows given such a state
        kDownloadQueue = 1u << 7,  // FILESTODOWNLOAD rows added or deleted, or their state or size
    };
    // A number that moves whenever rows of the groups change, -1 when it cannot be read. Whatever
    // is read after it is at least as new as the number says. The counters hold while the file's
    // schema stays as it was when their triggers were last checked: when another program changes
    // the schema (drops a trigger or a counter), the triggers are checked and made again, and the
    // number moves. Where the file has no counters (they could not be made when it was opened or
    // again since) it is SQLite's data version, which moves with every commit to the file; the two
    // kinds never give the same number.
    int64_t ChangeVersion(unsigned groups);
    // The same number read on the handle, inside a transaction of its own, so that it includes what
    // that transaction wrote: -1 where the file has no counters or they changed under the program
    // (the schema moved; the next ChangeVersion makes them again). Taken before and after a write,
    // two such versions tell whether anything but that write moved the counters.
    int64_t ChangeVersionWithin(DatabaseHandle& handle, unsigned groups);

    // What the change counters said at one moment: every counter, with the epoch of the triggers
    // that counted it (it moves each time they had to be made again); or, where the file has no
    // counters, SQLite's data version.
    struct ChangeCounts {
        bool counted = false;
        uint32_t epoch = 0;
        int64_t changes[kChangeCounters] = {};
        int64_t dataVersion = -1;
    };
    ChangeCounts ReadChangeCounts();
    // What ChangeVersion gives for the groups at that moment.
    static int64_t VersionOf(const ChangeCounts& counts, unsigned groups);
    // Whether the counters of the groups moved from `from` to `to` by anything but `own` (changes
    // counted per counter); true when either moment has no counters or they lie in other epochs.
    static bool CountersMoved(const ChangeCounts& from, const ChangeCounts& to, const int64_t (&own)[kChangeCounters],
                              unsigned groups);

private:
    // The file is opened and closed by FileDatabase: it makes the counters and lets go of the
    // connection they are read on.
    friend class FileDatabase;
    FileDatabaseCore& Core() { return _core; }
    FileDatabaseCore& _core;

    // Makes the change counters and their triggers where the file lacks them (a file made before
    // they were kept), in one transaction; false when they are not all there.
    bool KeepChangeCounters(DatabaseHandle& handle);
    // The connection ChangeVersion and DataVersion read on, borrowed on first use (null when none
    // can be had).
    DatabaseHandle* VersionHandle();
    // The data version alone: moves with every commit made to the file on another connection (of
    // this process or another); -1 when it cannot be read.
    int64_t DataVersion();
    // Reads every counter on the connection into `counts` (counted, in the current epoch); false
    // when a counter row is gone, they cannot be read, or the schema moved since their triggers
    // were last checked.
    bool ReadCountersOn(DatabaseHandle* handle, ChangeCounts& counts) const;
    // What the file is given beyond its schema when it is opened (the change counters, the kept
    // indexes, the refused files' table): while another program's lock or a full disk refuses it,
    // the program goes on without it, and it is made later, as the library's upkeep.
    struct KeptPart {
        KeptPart(std::string whatIs, std::string without) : what(std::move(whatIs)), meanwhile(std::move(without)) {}
        std::string what;       // names it in the log: "the remake of the change counters"
        std::string meanwhile;  // what the program does without it
        std::unique_ptr<DatabaseWriteRetry> retry;
        int64_t failedAt = 0;  // the database's clock at the last refusal (0: none since it was made)
    };
    // One attempt at making a kept part with `make`, through the library's one write retry (kind
    // Upkeep, its non-blocking face): on `handle` when one is given (the open's), else on a
    // connection of its own that never waits for another program's lock. While it fails it is
    // tried again only once the retry's growing wait is over, counted on the database's clock, and
    // nothing is made once the program stops. True when it is made now.
    bool MakeKeptPart(KeptPart& part, DatabaseHandle* handle, const std::function<bool(DatabaseHandle&)>& make);
    // Checks the counters and their triggers again and makes what is missing (a kept part), without
    // waiting for another program's lock, on `handle` when one is given; false (and the data
    // version answers) when they cannot be made now.
    bool RemakeChangeCounters(DatabaseHandle* handle = nullptr);

    // The connection ChangeVersion reads on (borrowed on first use; nothing is ever written on it).
    std::unique_ptr<DatabaseHandle> _versionHandle;
    // The file keeps its change counters (they were there or made when it was opened).
    bool _changeCounters = false;
    // The schema version the counters' triggers were last checked in, and the epoch of the counts
    // since.
    int64_t _countersSchema = -1;
    uint32_t _countersEpoch = 0;
    // The making of the counters, and the clock of the kept parts' retries, the database's.
    KeptPart _countersPart{"the remake of the change counters",
                           "until it is made, counts and known files are read again after any write"};
    std::shared_ptr<EngineTiming> _upkeepTiming;
};
