// The hub of the transfer engine: one event-loop thread ("ServerProcessor") that owns the file
// server and the task-queue processors doing the transfers, wires them to one another, turns the
// database's and the user interface's signals into their tasks, and runs the periodic status check
// (re-queue pending uploads, tell the service that uploading is active, poll for jobs).
//
// Every slot and the status timer run on this processor's own loop; the transfers run on the
// children's threads. Children are started in creation order and added as sub-processors, so a
// shutdown reaches them last added first.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/EngineTiming.h"
#include "base/EventLoopProcessor.h"
#include "base/GlobalSignals.h"
#include "base/ProcessorWithTaskQueue.h"
#include "base/SignalSlot.h"
#include "base/ZynTimer.h"
#include "engine/ChoiceDeliveries.h"
#include "engine/EngineTasks.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/scan/LocalFileDatabase.h"

class FileDatabase;
class FileServer;
class ServerProcessorProtobufUpload;
struct UploadInfo;

// What a child processor may be given when it is made: the database and the children made before it.
struct EngineTree {
    FileDatabase* database = nullptr;
    SampleUploadQueue* samples = nullptr;
    ServerProcessorProtobufUpload* uploadState = nullptr;
    ServerProcessorProtobufUpload* musicUpload = nullptr;
    ProcessorWithTaskQueue* download = nullptr;
    std::shared_ptr<EngineTiming> timing;
    // The waits of library database writes that are tried again: the file server's open retry's.
    DatabaseWriteRetry::Backoff databaseBackoff;
};

class ServerProcessor : public EventLoopProcessor {
public:
    // Makes one child; null leaves that part of the engine out (logged at start).
    using ChildFactory = std::function<std::unique_ptr<ProcessorWithTaskQueue>(const EngineTree&)>;

    // The sizes, intervals and parts of the tree. The defaults are the program's; tests shrink the
    // times and queues and hand in their own clock, timing and children.
    struct Options {
        uint32_t firstStatusMs = 60000;
        uint32_t statusIntervalMs = 300000;
        int64_t batchWindowSeconds = 60;
        int queueBound = 4096;
        int uploadStateQueueBound = 1024;
        int jobsQueueBound = 1;
        unsigned scanInterval = 30;
        unsigned loopMaxWaitMs = kDefaultMaxWait;
        // A person's choice (Upload, the podcast setting) that the library database refuses is
        // tried again on the database back-off until this many attempts failed, then reported to
        // the window.
        int choiceAttempts = 5;
        // The transfers' writes between scans share a commit about once a second (the library
        // database's transfers' batch); off, each is committed on its own.
        bool shareTransferCommits = true;
        ZynTimerExecuter::Clock loopClock;     // the status timer's clock; the monotonic one when empty
        std::shared_ptr<EngineTiming> timing;  // waits, wall clock, jitter; the real ones when null
        std::function<LocalFileDatabaseParts()> fileServerParts;  // the file server's seams; defaults when empty
        // Gives the heap's free pages back to the system once the transfers came to rest
        // (ReleaseFreeHeap when empty).
        std::function<void()> releaseFreeHeap;
        // Children 2 to 10 in creation order. Empty: the engine's own processor of that place.
        ChildFactory samples, uploadState, musicUpload, uploadRequests, revisionUpload, requestJobs, exportIds,
            download, downloadQueue;
    };

    ServerProcessor();
    explicit ServerProcessor(Options options);
    // Makes the choices whose deliveries still wait (the loop stopped before it ran them) and keeps
    // them with those waiting to be stored, disconnects the slots, deletes the timer, then the
    // children (download queue, download, export, upload state, jobs, revision upload, music upload,
    // upload requests, samples, file server). Runs after the tree has shut down and been waited
    // for, or after a failed Initialize.
    ~ServerProcessor() override;

    // Builds and starts the tree, queues the revisions not yet uploaded and arms the status timer.
    // On failure every child already started is shut down, waited for and deleted before it returns.
    bool Initialize() override;
    // Ends every wait at once: the library database's connections stop waiting for another
    // program's lock (a write under way then fails, and what it stores is kept as when the
    // program stops while it waits), then the children and the loop are told to stop.
    void Shutdown() override;
    // Replaces the export, download and download-queue processors by fresh ones (at start and
    // after a cancel); false when one cannot start (downloads are then unavailable). At start
    // (resume) a run that was under way at the last shutdown goes on; after a cancel nothing
    // starts here: a start asked meanwhile is served by OnStartDownload, once.
    bool InitializeDownloader(bool resume = false);

    // Slots (public for tests, which call them on their own thread while the loop does not run).
    void OnMusicFilesImportFailed() {}
    void OnMetadataUploaded(int revision);
    void OnUpdatedRevision(int revision, bool newRoot);
    void OnRevisionClosed(int revision);
    void OnFailureReportRequest(StatusSignals::FailureReportParameters* parameters);
    void OnStartDownload(bool purchasesOnly, bool incremental);
    void OnCancelDownload();
    void OnUploadNewSongs();
    void OnUploadUnselectedSongs();
    void OnUploadPlaylists(std::vector<std::string> playlistIds);
    void OnPodcastFilterChanged(bool filterOut);
    void OnResendMetadata(unsigned int fileId);
    // Writes of the transfers were lost with a batch of the library database that could not be
    // committed (a full disk): what they stored is made again in this run, as a start makes it.
    // The revisions whose mark was lost are sent again, so are those marked though answers of the
    // service on them are missing (ReopenUnrecordedRevisions), and the songs waiting for their
    // upload again (an upload's end lost) are handed over, tried again on the database back-off
    // until written. The counts are counted again from the file as the batch is lost.
    void OnTransferWritesLost();
    void OnGetClientState();
    // The status check; re-arms the timer for the next one.
    void OnGetStatus(ZynTimerBase& timer);
    void RunStatusCheck();

    FileServer* GetFileServer() { return _fileServer.get(); }
    FileDatabase* GetDatabase();
    ProcessorWithTaskQueue* GetUploadRequests() { return _uploadRequests.get(); }
    ProcessorWithTaskQueue* GetUploadState() { return _uploadState.get(); }
    ProcessorWithTaskQueue* GetRequestJobs() { return _requestJobs.get(); }
    ProcessorWithTaskQueue* GetMusicUpload() { return _musicUpload.get(); }
    ProcessorWithTaskQueue* GetRevisionUpload() { return _revisionUpload.get(); }
    ProcessorWithTaskQueue* GetExport() { return _export.get(); }
    ProcessorWithTaskQueue* GetDownload() { return _download.get(); }
    ProcessorWithTaskQueue* GetDownloadQueue() { return _downloadQueue.get(); }
    int64_t LastBatchTime() const { return _lastBatchTime; }
    // The interval the status timer was last armed with (0 before the first).
    uint32_t StatusTimerInterval() const { return _statusTimer ? _statusTimer->GetInterval() : 0; }
    // The person's choices and the songs the service asked for again that wait to be stored (on
    // the loop's thread).
    size_t WaitingChoices() const { return _choices.size() + _resends.size(); }

private:
    // Makes, starts and adds one child; false (logged) when it cannot start.
    bool startChild(std::unique_ptr<ProcessorWithTaskQueue> child, std::unique_ptr<ProcessorWithTaskQueue>& slot,
                    const char* className);
    // Shuts down, waits for and deletes every child (the downloader's too), last started first.
    void stopChildren();
    // The same for every child but the file server.
    void stopTransfers();
    // Starts the children after the file server (the database is open), queues the revisions not
    // yet uploaded and arms the status timer.
    bool startTransfers();
    // The database, which could not be opened at start, opened (on this loop).
    void OnDatabaseOpened();
    void stopChild(std::unique_ptr<ProcessorWithTaskQueue>& child);
    void logStageSizing();
    // Queues with waiting, first in first out; a task that is not taken is deleted.
    static void queueTo(ProcessorWithTaskQueue* processor, std::unique_ptr<ProcessorWithTaskQueue::TaskState> task);
    void armStatusTimer(uint32_t intervalMs);
    void queueSelectedFiles(int fromRevision);
    // Marks the revisions whose answers an earlier run could not store as not uploaded (at start,
    // and again on the database back-off after a start that could not write); they are queued by
    // the caller at start, here afterwards.
    void reopenUnrecordedRevisions(bool atStart);
    void OnUnrecordedRetry(ZynTimerBase& /*timer*/) { reopenUnrecordedRevisions(false); }
    // Queues the revision's upload request; a refusal is logged and left to the next status check.
    void queueRevision(ServerProcessorProtobufUpload& uploadRequests, int revision);
    // After a selection (a person's choice, a song asked for again): the estimate of the upload
    // run under way, or a new run from `revision` when the uploads rest and the last run began more
    // than the batch window ago; only a selection that `stamped` songs into `revision` starts one.
    // Then the selection counts go to the window.
    void updateSelectionStatus(int revision, bool stamped);
    // Whether a selection whose first revision is `revision` stamped anything (its revision exists).
    static bool Stamped(FileDatabase& database, unsigned revision);
    // A write of this loop: tried at once, and while the database refuses it, again after the
    // database back-off's waits by the write's own timer, which calls `again`.
    struct LoopWrite {
        std::unique_ptr<DatabaseWriteRetry> retry;
        std::unique_ptr<ZynTimer<ServerProcessor>> timer;
        // The owner's limit of failed attempts and what the give-up line says (0: none).
        int attemptLimit = 0;
        std::string limitReason;
    };
    using TimerCallback = void (ServerProcessor::*)(ZynTimerBase&);
    // One attempt of the write (named `what`, `waiting` waiting for it); Later arms its timer.
    DatabaseWriteRetry::Result attempt(LoopWrite& write, DatabaseWriteKind kind, const std::string& what,
                                       const std::string& waiting, const std::function<bool()>& apply,
                                       TimerCallback again);
    // A person's choice: `apply` stores it and answers whether it could. Tried at once unless an
    // earlier choice waits; a refused one is tried again on the database back-off, the choices in
    // the order they came, and after choiceAttempts failures reported (uploadChoiceFailed).
    void submitChoice(StatusSignals::UploadChoice choice, std::function<bool()> apply,
                      std::function<std::string()> keep);
    // Tells the window how many choices wait (uploadChoicesWaiting).
    void reportChoicesWaiting();
    // The choices still waiting as the engine stops are kept in a preference (logged), and
    // submitted again when the next start begins its transfers.
    void keepWaitingChoices();
    void resumeKeptChoices();
    void tryChoices();
    void OnChoiceRetry(ZynTimerBase& /*timer*/) { tryChoices(); }
    // The songs the service asked for again, selected into a new revision each; tried until
    // stored (what the service asked for is never dropped), in the order they came.
    void tryResends();
    void OnResendRetry(ZynTimerBase& /*timer*/) { tryResends(); }
    // No upload work under way: nothing queued or pending in the upload processors.
    bool uploadsIdle();
    // The status check's handover of the upload queue to the music upload (while the uploads are
    // idle), from the start of the queue or on from where the last one ended; a refusal is tried
    // again on the database back-off. True when it found songs.
    bool handOverUploadQueue(const FileDatabase::UploadHandoverPlace& from = FileDatabase::UploadHandoverPlace());
    void OnHandOverRetry(ZynTimerBase& timer);
    // The same handover with its own write and retry (`again` on the back-off).
    bool handOverUploadQueue(const FileDatabase::UploadHandoverPlace& from, LoopWrite& write, TimerCallback again);
    // The handover after writes were lost: tried again until written, busy uploads or not (a song
    // handed over twice is uploaded once: the music upload claims it).
    void handOverAfterLoss();
    void OnLostWritesHandoverRetry(ZynTimerBase& /*timer*/) { handOverAfterLoss(); }
    // A music upload worker is free and no song waits in its queue (on this loop): a handover that
    // filled its places goes on with the songs after them, without waiting for the status check
    // or for the songs under way.
    void OnUploadWorkerFree();
    // Tells the service that uploading is under way.
    void reportUploadStarted();
    // Clears the list of a cancelled download run; a refusal is tried again on the database
    // back-off, and one still waiting at shutdown is done at the next start
    // (ConfigManager::GetDownloadListToClear).
    void clearCancelledDownloads();
    // The download counters back to nothing, as a new run begins.
    static void ResetDownloadCounters();
    void OnDownloadClearRetry(ZynTimerBase& /*timer*/) { clearCancelledDownloads(); }
    void startBatch(int revision);
    int64_t now();
    EngineTree tree();
    // The pending count of a protobuf child; 0 when it is absent or of another kind.
    static int pendingOf(ProcessorWithTaskQueue* processor);
    // Queues a protobuf request (context, retry) to a protobuf child without waiting; false when
    // refused or absent (the message is then gone).
    bool queueRequest(ProcessorWithTaskQueue* processor, const std::string& url, int context,
                      std::unique_ptr<google::protobuf::MessageLite> message, bool retry);

    Options _options;
    std::shared_ptr<EngineTiming> _timing;
    std::unique_ptr<FileServer> _fileServer;
    std::unique_ptr<ProcessorWithTaskQueue> _samples;
    std::unique_ptr<ProcessorWithTaskQueue> _uploadState;
    std::unique_ptr<ProcessorWithTaskQueue> _musicUpload;
    std::unique_ptr<ProcessorWithTaskQueue> _uploadRequests;
    std::unique_ptr<ProcessorWithTaskQueue> _revisionUpload;
    std::unique_ptr<ProcessorWithTaskQueue> _requestJobs;
    std::unique_ptr<ProcessorWithTaskQueue> _export;
    std::unique_ptr<ProcessorWithTaskQueue> _download;
    std::unique_ptr<ProcessorWithTaskQueue> _downloadQueue;
    std::unique_ptr<ZynTimer<ServerProcessor>> _statusTimer;
    struct PendingChoice {
        StatusSignals::UploadChoice choice;
        std::function<bool()> apply;
        // The choice (what is left of it) as one line of the preference that keeps it for the next
        // start; empty when it cannot be kept.
        std::function<std::string()> keep;
    };
    std::deque<PendingChoice> _choices;
    LoopWrite _choiceWrite;  // the first choice's
    std::deque<unsigned int> _resends;
    LoopWrite _resendWrite;  // the first resend's
    LoopWrite _downloadClearing;
    LoopWrite _uploadQueueHandover;
    LoopWrite _lostWritesHandover;
    // Where the handover that waits on the database back-off starts, and where the last one ended.
    FileDatabase::UploadHandoverPlace _handoverFrom;
    FileDatabase::UploadHandoverPlace _handoverReached;
    int64_t _lastBatchTime = 0;
    bool _revisionRefused = false;  // a full queue refused a revision since the last status check
    // The transfers worked since the heap was last given back (the start's work counts): the next
    // status check that finds them at rest gives it back, the ones after it have nothing to give.
    bool _heapToRelease = true;
    bool _transfersStarted = false;
    bool _clientStateWanted = false;  // asked for before the transfers started
    LoopWrite _unrecordedCheck;       // the start's check for answers an earlier run could not store
    DatabaseWriteRetry::Backoff _databaseBackoff;
    // The engine has stopped: a choice made now is only kept, never tried.
    bool _stopped = false;
    // The person's choices come through here, so that a stop keeps them rather than drops them.
    ChoiceDeliveries _choiceDeliveries{*this};
    ConnectorGroup<ServerProcessor> _choiceConnectors{this, &_choiceDeliveries};
    ConnectorGroup<ServerProcessor> _connectors{this, this};
};
