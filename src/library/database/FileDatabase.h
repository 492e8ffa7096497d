// The library database: one SQLite file, "ServerDatabase.db", holding the scanned roots, every file
// with its tags, the playlists and their entries, the numbered revisions in which they changed, the
// deletions, the scan failures and the upload and download queues.
//
// It is a core and, side by side over it, one class per concern, each in a header of its own with
// its state its own; a concern reaches the core through one accessor and the concerns it uses
// (named after it) through references it is built with. FileDatabase derives from them all, builds
// each with what it uses, opens the file and keeps its schema:
//   FileDatabaseCore            the file, its lock, the revision state, the connections with the
//                               full update's batch (UpdateBatch), one XFILES row written and read
//   FileDatabaseChangeCounters  the change counters and the versions read from them (core)
//   FileDatabaseCounts          the remembered counts of the status display and the upload counters
//                               (core, change counters)
//   FileDatabaseUploads         revisions, their delta, the service's answers, the upload queue
//                               (core, change counters, counts)
//   FileDatabaseSelection       selections for upload, the selection counts, the failure report
//                               (core, change counters, counts)
//   FileDatabaseScanFailures    the scan failures of a pass and the files the readers refused (core)
//   FileDatabaseScan            roots and the full update: its pass, the known files, its end (core,
//                               change counters, counts, scan failures)
//   FileDatabaseDownloads       the download queue and the records of the downloaded audio (core,
//                               change counters, counts, scan)
// A caller that needs one concern includes its header (and may hold the database as that class).
//
// One recursive lock serialises every operation of the process on it: the file server's scan thread,
// the engine's threads and what the interface asks through the engine. Every public operation takes
// it for its whole duration; operations call each other while holding it.
#pragma once

#include <string>
#include <vector>

#include "library/database/FileDatabaseChangeCounters.h"
#include "library/database/FileDatabaseCore.h"
#include "library/database/FileDatabaseCounts.h"
#include "library/database/FileDatabaseDownloads.h"
#include "library/database/FileDatabaseScan.h"
#include "library/database/FileDatabaseScanFailures.h"
#include "library/database/FileDatabaseSelection.h"
#include "library/database/FileDatabaseUploads.h"

class Processor;

class FileDatabase : public FileDatabaseCore,
                     public FileDatabaseChangeCounters,
                     public FileDatabaseCounts,
                     public FileDatabaseUploads,
                     public FileDatabaseSelection,
                     public FileDatabaseScanFailures,
                     public FileDatabaseScan,
                     public FileDatabaseDownloads {
public:
    static constexpr int kSchemaVersion = 49;

    // The owner is the file server's processor, whose shutdown flag long operations check. A cap
    // below 2 is logged and taken as 2.
    FileDatabase(Processor& owner, const ZynFilePath& databaseFolder, unsigned maxChangePerDelta,
                 WallClock clock = WallClock());
    ~FileDatabase() override;

    // Opens (creating, upgrading or rebuilding) the file and loads the revision state. Once only.
    virtual bool Initialize();

    // The indexes the file is given beyond its schema (made when it is opened where missing).
    static std::vector<std::string> KeptIndexNames();
    // Makes what the open could not make (the change counters, the kept indexes, the refused
    // files' table: another program held the file, or its disk was full) once the retry's wait is
    // over; each pass of the file server asks. Nothing is written when all is there.
    void KeepWhatTheOpenMakes();

    // The single upgrade steps.
    bool UpgradeSchemaFrom38to39(DatabaseHandle& handle);
    bool UpgradeSchemaFrom40to41(DatabaseHandle& handle);
    bool UpgradeSchemaFrom41to42(DatabaseHandle& handle);
    bool UpgradeSchemaFrom42to43(DatabaseHandle& handle);
    bool UpgradeSchemaFrom43to44(DatabaseHandle& handle);
    bool UpgradeSchemaFrom44to45(DatabaseHandle& handle);
    bool UpgradeSchemaFrom45to46(DatabaseHandle& handle);
    bool UpgradeSchemaFrom46to47(DatabaseHandle& handle);
    bool UpgradeSchemaFrom48to49(DatabaseHandle& handle);

protected:
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNewDatabase) override;
    // Makes the kept indexes where the file lacks them, in one transaction; false when they are not
    // all there. Nothing is written when they are.
    bool KeepIndexes(DatabaseHandle& handle);
    // Makes LISTEDHASHES, PENDINGLISTINGS and the triggers that keep them in step where the file
    // lacks them, in one transaction: a file made before them gets the rows listed so far, and the
    // index that held those goes. False when they are not all there. Nothing is written when they
    // are.
    bool KeepListedHashes(DatabaseHandle& handle);
    // A kept part's making as the retry sees it: a failure notes the handle's result as its cause.
    static bool KeptPartMade(bool made, DatabaseHandle& handle);
    bool UpgradeSchema(DatabaseHandle& handle, int fromVersion, int toVersion) override;
    bool InitializeTables(DatabaseHandle& handle) override;

private:
    KeptPart _indexesPart{"the making of the song indexes",
                          "until it is made, songs and revisions are looked up by reading whole tables"};
    KeptPart _refusalsPart{"the making of the refused files' table",
                           "until it is made, refused files are remembered only while the program runs"};
    KeptPart _storedTracksPart{"the making of the downloaded tracks' table",
                               "until it is made, a download fetches again the songs already in the download folder"};
};
