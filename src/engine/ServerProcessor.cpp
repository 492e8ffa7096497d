#include "engine/ServerProcessor.h"

#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <sstream>
#include <string>

#include "base/FunctionCallable.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/DownloadFoundCount.h"
#include "config/DownloadRunState.h"
#include "engine/DownloadProcessor.h"
#include "engine/DownloadTasks.h"
#include "engine/ExportTrackIdsProcessor.h"
#include "engine/PersistentDownloadQueueProcessor.h"
#include "engine/ServerProcessorMusicRevisionUpload.h"
#include "engine/ServerProcessorMusicUpload.h"
#include "engine/ServerProcessorProtobufUpload.h"
#include "engine/ServerProcessorRequestJobs.h"
#include "engine/ServerProcessorUploadRequests.h"
#include "engine/ServerProcessorUploadSampleRequests.h"
#include "engine/ServerProcessorUploadState.h"
#include "library/database/SqliteUtils.h"
#include "library/database/UploadInfo.h"
#include "library/scan/FileServer.h"
#include "platform/FreeHeap.h"
#include "proto/UploadRequests.h"
#include "service/DownloadFileClient.h"

using namespace wireless_mobiro_brisko;

namespace {

ServerProcessorProtobufUpload* AsProtobuf(ProcessorWithTaskQueue* processor) {
    return dynamic_cast<ServerProcessorProtobufUpload*>(processor);
}

// A person's choice as the log names it.
const char* ChoiceName(StatusSignals::UploadChoice choice) {
    switch (choice) {
        case StatusSignals::CHOICE_NEW_SONGS:
            return "upload the new songs";
        case StatusSignals::CHOICE_UNSELECTED_SONGS:
            return "upload every song not yet chosen";
        case StatusSignals::CHOICE_PLAYLISTS:
            return "upload the chosen playlists";
        case StatusSignals::CHOICE_PODCASTS:
            return "include podcasts";
    }
    return "?";
}

// The engine's own children where the options leave a place empty.
void FillDefaultFactories(ServerProcessor::Options& options) {
    if (!options.samples) {
        options.samples = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            const int threads =
                static_cast<int>(std::max<uint32_t>(TheConfig->_configXml.ServerConfig.SampleUploadThreads, 1));
            auto processor = std::make_unique<ServerProcessorUploadSampleRequests>(tree.database, threads);
            processor->SetTiming(tree.timing);
            processor->SetDatabaseBackoff(tree.databaseBackoff);
            return processor;
        };
    }
    if (!options.uploadState) {
        const int bound = options.uploadStateQueueBound;
        options.uploadState = [bound](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto processor = std::make_unique<ServerProcessorUploadState>(bound);
            processor->SetTiming(tree.timing);
            return processor;
        };
    }
    if (!options.musicUpload) {
        options.musicUpload = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            const int threads =
                static_cast<int>(std::max<uint32_t>(TheConfig->_configXml.ServerConfig.MusicUploadThreads, 1));
            auto processor =
                std::make_unique<ServerProcessorMusicUpload>(tree.database, tree.uploadState, threads, tree.timing);
            processor->SetDatabaseBackoff(tree.databaseBackoff);
            return processor;
        };
    }
    if (!options.revisionUpload) {
        options.revisionUpload = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto* musicUpload = dynamic_cast<ServerProcessorMusicUpload*>(tree.musicUpload);
            if (musicUpload == nullptr) {
                return nullptr;  // nothing to hand the uploads to
            }
            auto processor = std::make_unique<ServerProcessorMusicRevisionUpload>(tree.database, musicUpload);
            processor->SetTiming(tree.timing);
            processor->SetDatabaseBackoff(tree.databaseBackoff);
            return processor;
        };
    }
    if (!options.uploadRequests) {
        const int bound = options.queueBound;
        options.uploadRequests = [bound](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto processor = std::make_unique<ServerProcessorUploadRequests>(tree.database, tree.samples,
                                                                             tree.uploadState, tree.musicUpload, bound);
            processor->SetTiming(tree.timing);
            processor->SetDatabaseBackoff(tree.databaseBackoff);
            return processor;
        };
    }
    if (!options.exportIds) {
        options.exportIds = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto processor = std::make_unique<ExportTrackIdsProcessor>(tree.database);
            processor->SetTiming(tree.timing);
            return processor;
        };
    }
    if (!options.download) {
        options.download = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto processor = std::make_unique<DownloadProcessor>(tree.database);
            processor->SetTiming(tree.timing);
            return processor;
        };
    }
    if (!options.downloadQueue) {
        options.downloadQueue = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto* download = dynamic_cast<DownloadProcessor*>(tree.download);
            if (download == nullptr) {
                return nullptr;  // nothing to hand the downloads to
            }
            auto processor = std::make_unique<PersistentDownloadQueueProcessor>(tree.database, download);
            processor->SetTiming(tree.timing);
            return processor;
        };
    }
    if (!options.requestJobs) {
        options.requestJobs = [](const EngineTree& tree) -> std::unique_ptr<ProcessorWithTaskQueue> {
            auto processor = std::make_unique<ServerProcessorRequestJobs>(tree.database, tree.musicUpload);
            processor->SetTiming(tree.timing);
            processor->SetDatabaseBackoff(tree.databaseBackoff);
            return processor;
        };
    }
}

}  // namespace

ServerProcessor::ServerProcessor() : ServerProcessor(Options()) {}

ServerProcessor::ServerProcessor(Options options)
    : EventLoopProcessor("ServerProcessor", options.loopMaxWaitMs, options.loopClock),
      _options(std::move(options)),
      _timing(_options.timing ? _options.timing : EngineTiming::Real()) {
    FillDefaultFactories(_options);
    _choiceWrite.attemptLimit = std::max(_options.choiceAttempts, 1);
    _choiceWrite.limitReason = "the window says so; nothing of it was kept";
    _connectors.Connect<Connector0>(TheDatabaseSignals.musicFilesImportFailed,
                                    &ServerProcessor::OnMusicFilesImportFailed);
    _connectors.Connect<Connector1>(TheDatabaseSignals.metadataUploaded, &ServerProcessor::OnMetadataUploaded);
    _connectors.Connect<Connector2>(TheDatabaseSignals.updatedRevision, &ServerProcessor::OnUpdatedRevision);
    _connectors.Connect<Connector1>(TheDatabaseSignals.revisionClosed, &ServerProcessor::OnRevisionClosed);
    _connectors.Connect<Connector1>(TheStatusSignals.failureReportRequest, &ServerProcessor::OnFailureReportRequest);
    _connectors.Connect<Connector2>(TheDownloadSignals.startDownload, &ServerProcessor::OnStartDownload);
    _connectors.Connect<Connector0>(TheDownloadSignals.cancelDownload, &ServerProcessor::OnCancelDownload);
    _choiceConnectors.Connect<Connector0>(TheStatusSignals.uploadNewSongs, &ServerProcessor::OnUploadNewSongs);
    _choiceConnectors.Connect<Connector0>(TheStatusSignals.uploadUnselectedSongs,
                                          &ServerProcessor::OnUploadUnselectedSongs);
    _choiceConnectors.Connect<Connector1>(TheStatusSignals.uploadPlaylists, &ServerProcessor::OnUploadPlaylists);
    _choiceConnectors.Connect<Connector1>(TheStatusSignals.podcastFilterChanged,
                                          &ServerProcessor::OnPodcastFilterChanged);
    _connectors.Connect<Connector1>(TheStatusSignals.resendMetadata, &ServerProcessor::OnResendMetadata);
    _connectors.Connect<Connector0>(TheDatabaseSignals.transferWritesLost, &ServerProcessor::OnTransferWritesLost);
    _connectors.Connect<Connector0>(TheStatusSignals.getClientState, &ServerProcessor::OnGetClientState);
}

ServerProcessor::~ServerProcessor() {
    // The loop runs no more: a choice it had not come to yet (it was busy, or the stop had begun)
    // is made here, where it only joins the choices waiting, and is kept with them below.
    _stopped = true;
    for (Callable* delivery : _choiceDeliveries.Close()) {
        delivery->Execute();
        delete delivery;
    }
    _choiceConnectors.DisconnectAll();
    _connectors.DisconnectAll();
    _statusTimer.reset();
    keepWaitingChoices();
    if (!_resends.empty()) {
        ZYN_TRACE(TRACE_WARNING,
                  "Shutting down: %s the service asked for again were not selected for it; their uploads ask for "
                  "them again",
                  StringUtils::CountOf(static_cast<long long>(_resends.size()), "song", "songs").c_str());
    }
    if (_downloadClearing.retry && _downloadClearing.retry->Failures() > 0) {
        ZYN_TRACE(TRACE_WARNING, "%s",
                  "Shutting down: the list of the cancelled download was not cleared; the next start clears it");
    }
    for (LoopWrite* write : {&_choiceWrite, &_resendWrite, &_downloadClearing, &_uploadQueueHandover,
                             &_lostWritesHandover, &_unrecordedCheck}) {
        write->timer.reset();
        write->retry.reset();
    }
    _downloadQueue.reset();
    _download.reset();
    _export.reset();
    _uploadState.reset();
    _requestJobs.reset();
    _revisionUpload.reset();
    _musicUpload.reset();
    _uploadRequests.reset();
    _samples.reset();
    _fileServer.reset();
}

FileDatabase* ServerProcessor::GetDatabase() {
    // A database that has not opened yet is nobody's to use.
    return _fileServer && _fileServer->IsDatabaseOpen() ? _fileServer->GetDatabase() : nullptr;
}

EngineTree ServerProcessor::tree() {
    EngineTree result;
    result.database = GetDatabase();
    result.samples = dynamic_cast<SampleUploadQueue*>(_samples.get());
    result.uploadState = AsProtobuf(_uploadState.get());
    result.musicUpload = AsProtobuf(_musicUpload.get());
    result.download = _download.get();
    result.timing = _timing;
    result.databaseBackoff = _databaseBackoff;
    return result;
}

int64_t ServerProcessor::now() { return _timing->NowSeconds(); }

int ServerProcessor::pendingOf(ProcessorWithTaskQueue* processor) {
    ServerProcessorProtobufUpload* protobuf = AsProtobuf(processor);
    return protobuf != nullptr ? protobuf->GetPendingCount() : 0;
}

bool ServerProcessor::startChild(std::unique_ptr<ProcessorWithTaskQueue> child,
                                 std::unique_ptr<ProcessorWithTaskQueue>& slot, const char* className) {
    if (!child) {
        ZYN_TRACE(TRACE_WARNING, "%s is not part of this engine", className);
        return true;
    }
    if (!child->Startup()) {
        // Startup has stopped and joined whatever of the child had started.
        ZYN_TRACE(TRACE_ERROR, "Failed to Startup() %s", className);
        return false;
    }
    slot = std::move(child);
    AddSubprocessor(slot.get());
    return true;
}

void ServerProcessor::stopChild(std::unique_ptr<ProcessorWithTaskQueue>& child) {
    // A child this processor no longer lists is the shutdown's: the cascade stops it (or stopped it
    // when it was added during the shutdown) and the destructor deletes it once the tree is down.
    // Deleting it here could pull it from under the cascade that is waiting for it.
    if (!child || !RemoveSubprocessor(child.get())) {
        return;
    }
    child->Shutdown();
    child->WaitShutdownCompletion();
    child.reset();
}

void ServerProcessor::stopTransfers() {
    stopChild(_downloadQueue);
    stopChild(_download);
    stopChild(_export);
    stopChild(_requestJobs);
    stopChild(_revisionUpload);
    stopChild(_uploadRequests);
    stopChild(_musicUpload);
    stopChild(_uploadState);
    stopChild(_samples);
}

void ServerProcessor::stopChildren() {
    stopTransfers();
    if (_fileServer) {
        RemoveSubprocessor(_fileServer.get());
        if (_fileServer->IsInitialized()) {
            _fileServer->Shutdown();
            _fileServer->WaitShutdownCompletion();
        }
        _fileServer.reset();
    }
}

bool ServerProcessor::Initialize() {
    if (IsInitialized()) {
        return true;
    }
    ZYN_TRACE(TRACE_INFO, "Server Processor::Initialize() starts");
    // No choice waits here yet: a press the window sent while no core ran reached nobody, and the
    // window stops waiting for its answer (the choices an earlier run kept follow at the start of
    // the transfers).
    reportChoicesWaiting();
    const ServerConfigClass& server = TheConfig->_configXml.ServerConfig;
    LocalFileDatabaseParts parts = _options.fileServerParts ? _options.fileServerParts() : LocalFileDatabaseParts();
    _databaseBackoff = DatabaseWriteRetry::Backoff{parts.openRetryFirstSeconds, parts.openRetryMaxSeconds};
    _fileServer = std::make_unique<FileServer>(TheConfig->_databaseFolder, _options.scanInterval, server.MaxScanDelta,
                                               std::move(parts));
    // A database that opens only later starts the transfers then, on this loop.
    _fileServer->SetDatabaseOpened([this] { QueueCallable(new FunctionCallable([this] { OnDatabaseOpened(); })); });
    if (!_fileServer->Startup()) {
        ZYN_TRACE(TRACE_ERROR, "ServerProcessor::Initialize(): FAILED to Startup() FileServer");
        _fileServer.reset();
        return false;
    }
    AddSubprocessor(_fileServer.get());

    logStageSizing();

    if (_fileServer->IsDatabaseOpen()) {
        if (!startTransfers()) {
            stopChildren();
            return false;
        }
    } else {
        ZYN_TRACE(TRACE_INFO, "ServerProcessor: uploads and downloads start once the library database opens");
    }
    ZYN_TRACE(TRACE_DEBUG, "Done");
    return Processor::Initialize();
}

void ServerProcessor::Shutdown() {
    // The file server is made before the loop runs and deleted only after the tree has stopped.
    if (_fileServer && _fileServer->GetDatabase() != nullptr) {
        _fileServer->GetDatabase()->StopWaitingForLocks();
    }
    EventLoopProcessor::Shutdown();
}

void ServerProcessor::OnDatabaseOpened() {
    if (_transfersStarted || MustShutdown()) {
        return;
    }
    if (!startTransfers()) {
        ZYN_TRACE(TRACE_ERROR, "ServerProcessor: the transfers could not be started after the library database opened");
        stopTransfers();
    }
}

bool ServerProcessor::startTransfers() {
    // The transfers' writes between scans (a first upload's listings, answers, marks, handovers,
    // the uploads' sessions and ends) share a commit about once a second.
    if (_options.shareTransferCommits && _fileServer && _fileServer->GetDatabase() != nullptr) {
        _fileServer->GetDatabase()->ShareTransferCommits(true);
    }
    struct Step {
        ChildFactory* factory;
        std::unique_ptr<ProcessorWithTaskQueue>* slot;
        const char* className;
    };
    const Step steps[] = {
        {&_options.samples, &_samples, "ServerProcessorUploadSampleRequests"},
        {&_options.uploadState, &_uploadState, "ServerProcessorUploadState"},
        {&_options.musicUpload, &_musicUpload, "ServerProcessorMusicUpload"},
        {&_options.uploadRequests, &_uploadRequests, "ServerProcessorUploadRequests"},
        {&_options.revisionUpload, &_revisionUpload, "ServerProcessorMusicRevisionUpload"},
        {&_options.requestJobs, &_requestJobs, "ServerProcessorRequestJobs"},
    };
    for (const Step& step : steps) {
        std::unique_ptr<ProcessorWithTaskQueue> child = *step.factory ? (*step.factory)(tree()) : nullptr;
        if (!startChild(std::move(child), *step.slot, step.className)) {
            return false;
        }
    }
    // A music upload worker with nothing left in its queue lets a handover that filled its places
    // go on (on this loop).
    if (ServerProcessorProtobufUpload* counted = AsProtobuf(_musicUpload.get())) {
        counted->SetWorkerFree([this] { QueueCallable(new FunctionCallable([this] { OnUploadWorkerFree(); })); });
    }
    // No download runs yet: what a killed one left in the data folder goes, and a track a kill
    // interrupted between its arrival and its name is finished or undone.
    DownloadFileClient::RemoveLeftoverTemporaryFiles(TheConfig->_databaseFolder);
    std::vector<std::unique_ptr<NameRecordedDownload>> namesWaiting;
    if (FileDatabase* database = GetDatabase()) {
        DownloadProcessor::FinishInterruptedDownloads(*database, TheConfig->_databaseFolder, &namesWaiting);
    }
    // At start a downloader that cannot start fails the start as a whole, so that nothing of a
    // half-built tree keeps running; after a cancel it only leaves downloads unavailable.
    if (!InitializeDownloader(true)) {
        return false;
    }
    // Recorded files of the run that could not take their names: its download processor waits for
    // their folders (one of another kind leaves them to the next start, named on the Download tab).
    if (auto* download = dynamic_cast<DownloadProcessor*>(_download.get())) {
        download->WaitForNames(std::move(namesWaiting));
    } else {
        for (const std::unique_ptr<NameRecordedDownload>& file : namesWaiting) {
            TheConfig->AddDownloadLeftHidden(file->pending.pending);
            file->pending.Release();
        }
    }
    _transfersStarted = true;
    // A cancelled download whose list an earlier run could not clear.
    clearCancelledDownloads();
    // A person's choices that an earlier run could not store.
    resumeKeptChoices();
    reopenUnrecordedRevisions(true);
    queueSelectedFiles(0);
    // What the last run had handed to the music upload and not finished (it was stopped, killed or
    // crashed mid-upload) goes again now rather than at the first status check. A song that one of
    // the revisions just queued hands over as well is uploaded once: the music upload claims it.
    if (handOverUploadQueue()) {
        reportUploadStarted();
    }
    armStatusTimer(_options.firstStatusMs);
    if (_clientStateWanted) {
        _clientStateWanted = false;
        OnGetClientState();
    }
    return true;
}

bool ServerProcessor::InitializeDownloader(bool resume) {
    // During a shutdown the cascade and the destructor own the old ones: they are not touched.
    for (std::unique_ptr<ProcessorWithTaskQueue>* old : {&_download, &_downloadQueue, &_export}) {
        if (*old && RemoveSubprocessor(old->get())) {
            old->reset();
        }
    }
    if (MustShutdown()) {
        return false;
    }
    EngineTree parts = tree();
    if (!startChild(_options.exportIds ? _options.exportIds(parts) : nullptr, _export, "ExportTrackIdsProcessor")) {
        return false;
    }
    if (!startChild(_options.download ? _options.download(parts) : nullptr, _download, "DownloadProcessor")) {
        return false;
    }
    parts = tree();
    if (!startChild(_options.downloadQueue ? _options.downloadQueue(parts) : nullptr, _downloadQueue,
                    "PersistentDownloadQueueProcessor")) {
        return false;
    }
    if (resume && TheConfig->GetDownloadMusic()) {
        // A download was in progress at the last shutdown: an export that had not finished goes on
        // from where its run started, and the queue is served again.
        if (TheConfig->GetExportMusic()) {
            queueTo(_export.get(), ExportTrackIdsRequest::Resumed());
        }
        queueTo(_downloadQueue.get(), std::make_unique<PersistentDownloadQueueRequest>());
    }
    return true;
}

void ServerProcessor::queueTo(ProcessorWithTaskQueue* processor,
                              std::unique_ptr<ProcessorWithTaskQueue::TaskState> task) {
    if (processor != nullptr) {
        processor->QueueTask(std::move(task), true, false);
    }
}

void ServerProcessor::logStageSizing() {
    const uint32_t maxClients = TheConfig->_configXml.ServerConfig.MaxTestClients;
    if (maxClients == 0) {
        ZYN_TRACE(TRACE_INFO, "ServerProcessorConfig: %s  -  maxClients=%d", "regular peer", 0);
        ZYN_TRACE(TRACE_INFO, "ServerProcessorConfig:   ConnectThreadCount=%d   ConnectMaxQueue=%d", 1, 5);
        ZYN_TRACE(TRACE_INFO,
                  "ServerProcessorConfig:   WaitNewStreamThreadCount=%d   WaitNewStreamMaxQueue=%d "
                  "WaitNewStreamMaxConnectionPerThread=%d",
                  1, 5, 8);
        ZYN_TRACE(TRACE_INFO,
                  "ServerProcessorConfig:   WaitReadStreamThreadCount=%d   WaitReadStreamMaxQueue=%d "
                  "WaitReadStreamMaxStreamPerThread=%d",
                  1, 5, 32);
        ZYN_TRACE(TRACE_INFO, "ServerProcessorConfig:   ProcessRequestThreadCount=%d   ProcessRequestMaxQueue=%d", 5,
                  5);
        return;
    }
    const int m = static_cast<int>(std::min<uint32_t>(maxClients, 32768));
    const int connectThreads = std::max(m / 4, 1);
    const int newStreamThreads = std::max(m / 32, 1);
    const int readStreamThreads = std::max(m / 32, 1);
    const int requestThreads = std::max(2 * m, 5);
    ZYN_TRACE(TRACE_INFO, "ServerProcessorConfig: %s  -  maxClients=%d", "test peer", m);
    ZYN_TRACE(TRACE_INFO, "ServerProcessorConfig:   ConnectThreadCount=%d   ConnectMaxQueue=%d", connectThreads,
              std::max(connectThreads, 5));
    ZYN_TRACE(TRACE_INFO,
              "ServerProcessorConfig:   WaitNewStreamThreadCount=%d   WaitNewStreamMaxQueue=%d "
              "WaitNewStreamMaxConnectionPerThread=%d",
              newStreamThreads, std::max(2 * newStreamThreads, 5), 32);
    ZYN_TRACE(TRACE_INFO,
              "ServerProcessorConfig:   WaitReadStreamThreadCount=%d   WaitReadStreamMaxQueue=%d "
              "WaitReadStreamMaxStreamPerThread=%d",
              readStreamThreads, std::max(4 * readStreamThreads, 5), 32);
    ZYN_TRACE(TRACE_INFO, "ServerProcessorConfig:   ProcessRequestThreadCount=%d   ProcessRequestMaxQueue=%d",
              requestThreads, requestThreads);
}

void ServerProcessor::armStatusTimer(uint32_t intervalMs) {
    // The one-shot timer that fired stays registered until deleted: a new one replaces it.
    _statusTimer =
        std::make_unique<ZynTimer<ServerProcessor>>(intervalMs, false, this, this, &ServerProcessor::OnGetStatus);
    _statusTimer->Start();
}

bool ServerProcessor::queueRequest(ProcessorWithTaskQueue* processor, const std::string& url, int context,
                                   std::unique_ptr<google::protobuf::MessageLite> message, bool retry) {
    ServerProcessorProtobufUpload* target = AsProtobuf(processor);
    if (target == nullptr) {
        return false;
    }
    return target->QueueTaskCounted(std::make_unique<VantorProtobufWrapper>(url, context, std::move(message), retry),
                                    false, false);
}

void ServerProcessor::queueRevision(ServerProcessorProtobufUpload& uploadRequests, int revision) {
    if (!uploadRequests.QueueTaskCounted(std::make_unique<MusicRevisionUploadRequest>(revision), false, false)) {
        // The next status check queues it again once the queue has room.
        ZYN_TRACE(TRACE_ERROR, "Upload request queue full: revision %d waits for the next status check", revision);
        _revisionRefused = true;
    }
}

void ServerProcessor::queueSelectedFiles(int fromRevision) {
    FileDatabase* database = GetDatabase();
    ServerProcessorProtobufUpload* uploadRequests = AsProtobuf(_uploadRequests.get());
    if (database == nullptr || uploadRequests == nullptr) {
        return;
    }
    for (int revision : database->GetRevisionsToUpload(static_cast<unsigned>(std::max(fromRevision, 0)))) {
        queueRevision(*uploadRequests, revision);
    }
}

void ServerProcessor::reopenUnrecordedRevisions(bool atStart) {
    FileDatabase* database = GetDatabase();
    if (database == nullptr) {
        return;
    }
    std::vector<int> revisions;
    unsigned songs = 0;
    unsigned playlists = 0;
    if (attempt(
            _unrecordedCheck, DatabaseWriteKind::Upload,
            "the check for songs and playlists whose answers from the service an earlier run could not store", "",
            [&] {
                revisions.clear();
                return database->ReopenUnrecordedRevisions(revisions, songs, playlists);
            },
            &ServerProcessor::OnUnrecordedRetry) != DatabaseWriteRetry::Result::Written) {
        return;
    }
    if (revisions.empty()) {
        return;
    }
    std::string list;
    for (int revision : revisions) {
        list += (list.empty() ? "" : ", ") + std::to_string(revision);
    }
    ZYN_TRACE(TRACE_WARNING,
              "%s and %s were sent to the service before, but its answers were never stored in the "
              "library database: revisions %s are sent again",
              StringUtils::CountOf(songs, "song", "songs").c_str(),
              StringUtils::CountOf(playlists, "playlist", "playlists").c_str(), list.c_str());
    ServerProcessorProtobufUpload* uploadRequests = AsProtobuf(_uploadRequests.get());
    if (!atStart && uploadRequests != nullptr) {
        for (int revision : revisions) {
            queueRevision(*uploadRequests, revision);
        }
    }
}

void ServerProcessor::startBatch(int revision) {
    _lastBatchTime = now();
    TheConfig->SetCurrentBatchRevision(revision);
    TheConfig->SetMusicFilesUploaded(0);
    if (FileDatabase* database = GetDatabase()) {
        TheConfig->SetMusicEstimationStatus(database->GetMusicFilesToUploadCount(revision));
    }
}

bool ServerProcessor::Stamped(FileDatabase& database, unsigned revision) {
    // The selection's first revision exists once it stamped anything into it.
    return revision != 0 && database.GetCurrentRevision() >= revision;
}

void ServerProcessor::updateSelectionStatus(int revision, bool stamped) {
    FileDatabase* database = GetDatabase();
    if (database == nullptr) {
        return;
    }
    // A selection that stamped nothing starts no upload run: a run begun at its empty revision
    // would leave out the songs of the run under way (a second Upload kept for the next start,
    // made after the first; the podcasts turned on without a podcast), and Options would say
    // "Last upload complete: 0 songs" while they upload.
    if (!stamped || pendingOf(_musicUpload.get()) > 0 || pendingOf(_uploadRequests.get()) > 0 ||
        now() - _lastBatchTime < _options.batchWindowSeconds) {
        TheConfig->SetMusicEstimationStatus(database->GetMusicFilesToUploadCount(TheConfig->GetCurrentBatchRevision()));
    } else {
        startBatch(revision);
    }
    auto* desc = new StatusSignals::FileSelectionDesc();
    database->GetFileSelectionInfo(desc);
    EmitSignal1(TheStatusSignals.fileSelectionChanged, desc);
}

void ServerProcessor::OnMetadataUploaded(int revision) {
    if (!_revisionUpload) {
        return;
    }
    _revisionUpload->QueueTask(std::make_unique<MusicRevisionUploadRequest>(revision), true, false);
}

void ServerProcessor::OnUpdatedRevision(int revision, bool newRoot) {
    ZYN_TRACE(TRACE_INFO, "Upload new revision %d newRoot %s", revision, newRoot ? "true" : "false");
    if (TheConfig->GetFirstScanComplete() && TheConfig->GetManualSync() && !newRoot) {
        return;
    }
    ZYN_TRACE(TRACE_DEBUG, "Uploading new revision %d", revision);
    ServerProcessorProtobufUpload* uploadRequests = AsProtobuf(_uploadRequests.get());
    if (uploadRequests == nullptr) {
        return;
    }
    queueRevision(*uploadRequests, revision);
}

void ServerProcessor::OnRevisionClosed(int revision) {
    if (now() - _lastBatchTime < _options.batchWindowSeconds || pendingOf(_musicUpload.get()) > 0) {
        return;
    }
    startBatch(revision);
}

void ServerProcessor::OnFailureReportRequest(StatusSignals::FailureReportParameters* parameters) {
    if (parameters == nullptr) {
        return;
    }
    if (FileDatabase* database = GetDatabase()) {
        database->PrepareFailureReportInFile(parameters);
    } else if (_fileServer) {
        FileDatabase::PrepareUnopenedFailureReport(parameters, TheConfig->GetLibraryOpenProblem());
    }
    parameters->answered.increment();
    StatusSignals::FailureReportParameters::Release(parameters);
}

void ServerProcessor::OnStartDownload(bool purchasesOnly, bool incremental) {
    ZYN_TRACE(TRACE_INFO, "Download requested (purchases only %s, incremental %s)", purchasesOnly ? "true" : "false",
              incremental ? "true" : "false");
    if (!_export || !_downloadQueue) {
        ZYN_TRACE(TRACE_ERROR, "%s", "Downloads are unavailable: the download processors did not start");
        return;
    }
    if (TheConfig->GetDownloadListToClear()) {
        // The list of a cancelled run that could not be cleared yet: one more attempt, and then the
        // new run takes the list over (a later clearing would drop its tracks).
        clearCancelledDownloads();
        if (TheConfig->GetDownloadListToClear()) {
            _downloadClearing.timer.reset();
            _downloadClearing.retry.reset();
            TheConfig->SetDownloadListToClear(false);
            // Its tracks are this run's: those stored already are found in their place (and
            // counted as there), the others fetched.
            download_run::SetListTakenOver(*TheConfig, true);
            TheConfig->_prefs->Flush();
            ZYN_TRACE(TRACE_WARNING, "%s",
                      "The list of the cancelled download could not be cleared before this download began: the "
                      "tracks left in it are downloaded with this one");
        }
    }
    // The run begins here, after any cancel asked before it was stored: its flags are set on this
    // loop (a cancel served after the window set them would have turned them off), and its
    // counters start from nothing, a step of their own.
    TheConfig->SetExportMusic(true);
    TheConfig->SetDownloadMusic(true);
    ResetDownloadCounters();
    TheConfig->_prefs->Flush();
    queueTo(_export.get(), std::make_unique<ExportTrackIdsRequest>(purchasesOnly, incremental));
    queueTo(_downloadQueue.get(), std::make_unique<PersistentDownloadQueueRequest>());
}

void ServerProcessor::ResetDownloadCounters() {
    TheConfig->SetMusicTotalFilesToDownload(0);
    TheConfig->SetMusicFilesDownloaded(0);
    TheConfig->SetMusicFilesFailedToDownload(0);
    download_counters::SetMusicFilesAlreadyThere(*TheConfig, 0);
    TheConfig->SetDownloadFullFileBytesRemaining(0);
}

void ServerProcessor::OnCancelDownload() {
    TheConfig->SetExportMusic(false);
    TheConfig->SetDownloadMusic(false);
    // The run is over once its list is cleared; until then a start clears it.
    TheConfig->SetDownloadListToClear(true);
    TheConfig->_prefs->Flush();
    if (FileDatabase* database = GetDatabase()) {
        // Only to stop the processors' work sooner: the clearing below is the one that counts (and
        // logs), so the database's own lines for a refusal go to DEBUG here.
        DatabaseFaultWatch watch;
        database->ClearSongsToDownload();
    }
    if (MustShutdown()) {
        return;
    }
    // The export client has its processor as owner, so none of these waits on a back-off.
    for (ProcessorWithTaskQueue* processor : {_export.get(), _downloadQueue.get(), _download.get()}) {
        if (processor != nullptr) {
            processor->Shutdown();
        }
    }
    for (ProcessorWithTaskQueue* processor : {_export.get(), _downloadQueue.get(), _download.get()}) {
        if (processor != nullptr) {
            processor->WaitShutdownCompletion();
        }
    }
    // An export that was storing a page when the cancel came may have added tracks after the
    // first clearing; they belong to the cancelled run as well.
    clearCancelledDownloads();
    InitializeDownloader();
}

DatabaseWriteRetry::Result ServerProcessor::attempt(LoopWrite& write, DatabaseWriteKind kind, const std::string& what,
                                                    const std::string& waiting, const std::function<bool()>& apply,
                                                    TimerCallback again) {
    if (!write.retry || write.retry->Failures() == 0) {
        write.retry = std::make_unique<DatabaseWriteRetry>(*this, *_timing, GetDatabase(), kind, _databaseBackoff);
        write.retry->LimitAttempts(write.attemptLimit, write.limitReason);
    }
    write.retry->Name(what, waiting);
    // Replacing a timer that is firing deletes it: nothing of it is used afterwards.
    write.timer.reset();
    const DatabaseWriteRetry::Result result = write.retry->Attempt(apply);
    if (result == DatabaseWriteRetry::Result::Later) {
        write.timer = std::make_unique<ZynTimer<ServerProcessor>>(
            static_cast<uint32_t>(write.retry->RetryInSeconds() * 1000), false, this, this, again);
        write.timer->Start();
    }
    return result;
}

void ServerProcessor::clearCancelledDownloads() {
    FileDatabase* database = GetDatabase();
    if (!TheConfig->GetDownloadListToClear() || database == nullptr || MustShutdown()) {
        return;  // nothing to clear, or the start that opens the database clears it
    }
    if (attempt(
            _downloadClearing, DatabaseWriteKind::Download, "the clearing of the cancelled download's list", "",
            [database] { return database->ClearSongsToDownload(); },
            &ServerProcessor::OnDownloadClearRetry) == DatabaseWriteRetry::Result::Written) {
        TheConfig->SetDownloadListToClear(false);
        TheConfig->_prefs->Flush();
    }
}

void ServerProcessor::keepWaitingChoices() {
    if (_choices.empty()) {
        return;
    }
    std::string kept;
    for (const PendingChoice& choice : _choices) {
        const std::string line = choice.keep ? choice.keep() : std::string();
        if (line.empty() || line.find('\n') != std::string::npos) {
            ZYN_TRACE(TRACE_WARNING, "Shutting down: the choice to %s was not stored in the music library",
                      ChoiceName(choice.choice));
            continue;
        }
        kept += line + "\n";
        ZYN_TRACE(TRACE_WARNING,
                  "Shutting down: the choice to %s is not stored in the music library yet; it is kept and made "
                  "again at the next start",
                  ChoiceName(choice.choice));
    }
    ZynUtf8String earlier;
    TheConfig->GetChoicesWaiting(earlier);  // kept by a run whose database never opened
    if (!TheConfig->SetChoicesWaiting(ZynUtf8String(earlier.str() + kept))) {
        ZYN_TRACE(TRACE_ERROR, "%s", "Shutting down: the choices not stored in the music library could not be kept");
    }
    TheConfig->_prefs->Flush();
}

void ServerProcessor::resumeKeptChoices() {
    ZynUtf8String kept;
    TheConfig->GetChoicesWaiting(kept);
    if (kept.str().empty()) {
        return;
    }
    // Made again as the window would make them; still waiting at the next stop, they are kept again.
    TheConfig->SetChoicesWaiting(ZynUtf8String(""));
    TheConfig->_prefs->Flush();
    std::istringstream lines(kept.str());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        std::getline(fields, kind, '\t');
        ZYN_TRACE(TRACE_INFO, "A choice the last run could not store is made again: %s", kind.c_str());
        if (kind == "new-songs") {
            OnUploadNewSongs();
        } else if (kind == "unselected-songs") {
            OnUploadUnselectedSongs();
        } else if (kind == "podcasts") {
            std::string filterOut;
            std::getline(fields, filterOut, '\t');
            OnPodcastFilterChanged(filterOut == "1");
        } else if (kind == "playlists") {
            std::vector<std::string> ids;
            for (std::string id; std::getline(fields, id, '\t');) {
                ids.push_back(id);
            }
            OnUploadPlaylists(std::move(ids));
        } else {
            ZYN_TRACE(TRACE_WARNING, "A kept choice is not known and is dropped: %s", line.c_str());
        }
    }
}

void ServerProcessor::submitChoice(StatusSignals::UploadChoice choice, std::function<bool()> apply,
                                   std::function<std::string()> keep) {
    // A second press of the same choice while the first waits (the window takes none, but another
    // window or a kept choice may meet one) adds nothing: the latest waiting choice of its kind
    // does the same. One of another kind in between (the podcast setting turned back) is kept.
    for (auto waiting = _choices.rbegin(); waiting != _choices.rend(); ++waiting) {
        if (waiting->choice != choice) {
            continue;
        }
        const std::string line = keep ? keep() : std::string();
        if (!line.empty() && waiting->keep && waiting->keep() == line) {
            ZYN_TRACE(TRACE_INFO,
                      "The choice to %s waits already to be stored in the music library: this one adds "
                      "nothing",
                      ChoiceName(choice));
            if (!_stopped) {
                reportChoicesWaiting();
            }
            return;
        }
        break;
    }
    _choices.push_back(PendingChoice{choice, std::move(apply), std::move(keep)});
    if (_stopped) {
        return;  // kept with the others as the engine stops
    }
    if (_choices.size() == 1) {
        tryChoices();
    }
    reportChoicesWaiting();
}

void ServerProcessor::reportChoicesWaiting() {
    EmitSignal1(TheStatusSignals.uploadChoicesWaiting, static_cast<int32_t>(_choices.size()));
}

void ServerProcessor::tryChoices() {
    while (!_choices.empty() && !MustShutdown()) {
        const PendingChoice& choice = _choices.front();
        const DatabaseWriteRetry::Result result =
            attempt(_choiceWrite, DatabaseWriteKind::Choice, std::string("the choice to ") + ChoiceName(choice.choice),
                    _choices.size() > 1 ? "the next choice" : "", choice.apply, &ServerProcessor::OnChoiceRetry);
        if (result == DatabaseWriteRetry::Result::Later || result == DatabaseWriteRetry::Result::ShuttingDown) {
            return;  // a choice the stop cut off is kept for the next start with those behind it
        }
        if (result == DatabaseWriteRetry::Result::Refused) {
            // Its last attempt failed and gave it up (logged).
            EmitSignal2(TheStatusSignals.uploadChoiceFailed, choice.choice,
                        DatabaseWriteRetry::CauseOf(_choiceWrite.retry->LastFault()));
        } else if (result == DatabaseWriteRetry::Result::Written) {
            EmitSignal1(TheStatusSignals.uploadChoiceStored, choice.choice);
        }
        _choices.pop_front();  // stored, or given up
        reportChoicesWaiting();
    }
}

void ServerProcessor::tryResends() {
    while (!_resends.empty() && !MustShutdown()) {
        const unsigned int fileId = _resends.front();
        FileDatabase* database = GetDatabase();
        const DatabaseWriteRetry::Result result = attempt(
            _resendWrite, DatabaseWriteKind::Upload,
            "the selection of song " + std::to_string(fileId) + " (the service asked for its details again)",
            _resends.size() > 1 ? "the next song asked for again" : "",
            [this, database, fileId] {
                unsigned revision = 0;
                if (database == nullptr || !database->SelectCommon(SelectionCondition::OneFile(fileId), revision)) {
                    return false;
                }
                const bool stamped = Stamped(*database, revision);
                queueSelectedFiles(static_cast<int>(revision));
                updateSelectionStatus(static_cast<int>(revision), stamped);
                return true;
            },
            &ServerProcessor::OnResendRetry);
        if (result == DatabaseWriteRetry::Result::Later) {
            return;
        }
        _resends.pop_front();  // stored, refused for good or not stored as the program stops (logged)
    }
}

void ServerProcessor::OnUploadNewSongs() {
    // The new songs are those scanned since the last upload as the person pressed Upload.
    const SelectionCondition condition =
        SelectionCondition::NewSongs(TheConfig->GetLastUploadTime(), TheConfig->GetFilterOutPodcasts());
    submitChoice(
        StatusSignals::CHOICE_NEW_SONGS,
        [this, condition] {
            FileDatabase* database = GetDatabase();
            unsigned revision = 0;
            if (database == nullptr || !database->SelectCommon(condition, revision)) {
                return false;
            }
            const bool stamped = Stamped(*database, revision);
            queueSelectedFiles(static_cast<int>(revision));
            TheConfig->SetLastUploadTime(static_cast<int>(now()));
            updateSelectionStatus(static_cast<int>(revision), stamped);
            return true;
        },
        [] { return std::string("new-songs"); });
}

void ServerProcessor::OnUploadUnselectedSongs() {
    submitChoice(
        StatusSignals::CHOICE_UNSELECTED_SONGS,
        [this] {
            FileDatabase* database = GetDatabase();
            unsigned revision = 0;
            if (database == nullptr || !database->SelectAllUnselected(revision)) {
                return false;
            }
            const bool stamped = Stamped(*database, revision);
            queueSelectedFiles(static_cast<int>(revision));
            updateSelectionStatus(static_cast<int>(revision), stamped);
            return true;
        },
        [] { return std::string("unselected-songs"); });
}

void ServerProcessor::OnUploadPlaylists(std::vector<std::string> playlistIds) {
    // The playlists stored are done: a retry goes on with the rest.
    auto remaining = std::make_shared<std::deque<std::string>>(playlistIds.begin(), playlistIds.end());
    auto last = std::make_shared<unsigned>(0);
    auto stamped = std::make_shared<bool>(false);
    submitChoice(
        StatusSignals::CHOICE_PLAYLISTS,
        [this, remaining, last, stamped] {
            FileDatabase* database = GetDatabase();
            if (database == nullptr) {
                return false;
            }
            while (!remaining->empty()) {
                unsigned revision = 0;
                if (!database->SelectPlaylist(remaining->front(), revision)) {
                    return false;
                }
                *stamped = *stamped || Stamped(*database, revision);
                queueSelectedFiles(static_cast<int>(revision));
                *last = revision;
                remaining->pop_front();
            }
            updateSelectionStatus(static_cast<int>(*last), *stamped);
            return true;
        },
        [remaining] {
            std::string line = "playlists";
            for (const std::string& id : *remaining) {
                if (id.find('\t') != std::string::npos) {
                    return std::string();
                }
                line += "\t" + id;
            }
            return line;
        });
}

void ServerProcessor::OnPodcastFilterChanged(bool filterOut) {
    submitChoice(
        StatusSignals::CHOICE_PODCASTS,
        [this, filterOut] {
            FileDatabase* database = GetDatabase();
            unsigned revision = 0;
            if (database == nullptr || !database->SelectPodcasts(filterOut, revision)) {
                return false;
            }
            updateSelectionStatus(static_cast<int>(revision), Stamped(*database, revision));
            return true;
        },
        [filterOut] { return std::string("podcasts\t") + (filterOut ? "1" : "0"); });
}

void ServerProcessor::OnResendMetadata(unsigned int fileId) {
    _resends.push_back(fileId);
    if (_resends.size() == 1) {
        tryResends();
    }
}

void ServerProcessor::OnGetClientState() {
    if (!_transfersStarted) {
        // Asked again once the library database has opened and the processors run.
        _clientStateWanted = true;
        return;
    }
    auto message = std::make_unique<ClientStateRequest>(MakeClientStateRequest(
        TheConfig->_machineIdentifier.str(), TheConfig->GetDownloadPurchasedIncrementalServerToken()));
    if (!queueRequest(_uploadState.get(), TheConfig->_configXml.ServerConfig.ClientStateUrl.str(), 0,
                      std::move(message), true)) {
        ZYN_TRACE(TRACE_ERROR, "%s", "UploadState queue full");
    }
}

void ServerProcessor::OnGetStatus(ZynTimerBase& /*timer*/) {
    ZYN_TRACE(TRACE_DEBUG, "%s", "Event fired");
    RunStatusCheck();
    // Replacing the timer deletes the one that is firing: nothing of it is used afterwards.
    armStatusTimer(_options.statusIntervalMs);
}

bool ServerProcessor::handOverUploadQueue(const FileDatabase::UploadHandoverPlace& from) {
    return handOverUploadQueue(from, _uploadQueueHandover, &ServerProcessor::OnHandOverRetry);
}

bool ServerProcessor::handOverUploadQueue(const FileDatabase::UploadHandoverPlace& from, LoopWrite& write,
                                          TimerCallback again) {
    FileDatabase* database = GetDatabase();
    ServerProcessorProtobufUpload* musicUpload = AsProtobuf(_musicUpload.get());
    if (database == nullptr) {
        return false;
    }
    std::vector<std::unique_ptr<UploadInfo>> pending;
    _handoverFrom = from;
    FileDatabase::UploadHandoverPlace reached;
    if (attempt(
            write, DatabaseWriteKind::Upload, "the handover of the upload queue to the music upload",
            "the upload of its songs",
            [&] {
                pending.clear();
                reached = from;
                return database->GetMusicToUpload(pending, 0, &reached);
            },
            again) != DatabaseWriteRetry::Result::Written) {
        return false;
    }
    _handoverReached = reached;
    if (reached.more) {
        ZYN_TRACE(TRACE_INFO, "%s handed to the music upload; those after them follow as soon as these are taken",
                  StringUtils::CountOf(static_cast<long long>(pending.size()), "song is", "songs are").c_str());
    }
    const int retryStart = static_cast<int>(TheConfig->_configXml.ServerConfig.UploadExponentialRetryStartSeconds);
    // The place of the last song the music upload took.
    FileDatabase::UploadHandoverPlace queued = from;
    for (std::unique_ptr<UploadInfo>& entry : pending) {
        if (!entry->xfile || entry->xfile->Music().serverId.empty() || musicUpload == nullptr) {
            continue;
        }
        const FileDatabase::UploadHandoverPlace place{entry->revisionAdded, entry->xfile->id, false};
        auto request = std::make_unique<MusicUploadRequest>(std::move(entry->xfile), entry->sessionUrl,
                                                            entry->uploadUrl, retryStart, false);
        if (!musicUpload->QueueTaskCounted(std::move(request), false, false)) {
            // The music upload's queue is full (the revisions' own handovers fill it during a first
            // upload): the songs from this one on are the rest of the handover, which goes on from
            // here once the queue is empty, as the rest of one that filled its places does. Left to
            // the status check, the songs of a handover made after lost writes waited minutes.
            queued.more = true;
            _handoverReached = queued;
            ZYN_TRACE(TRACE_INFO, "%s",
                      "The music upload's queue is full: the rest of the handed-over songs follow once it is empty");
            break;
        }
        queued = place;
    }
    return !pending.empty();
}

void ServerProcessor::OnHandOverRetry(ZynTimerBase& /*timer*/) {
    if (!uploadsIdle()) {
        // Uploads begun meanwhile hand their songs over themselves, and the next status check
        // the rest: this handover no longer waits (deleting the firing timer is safe here).
        _uploadQueueHandover.timer.reset();
        _uploadQueueHandover.retry.reset();
        return;
    }
    if (handOverUploadQueue(_handoverFrom)) {
        reportUploadStarted();
    }
}

void ServerProcessor::OnTransferWritesLost() {
    FileDatabase* database = GetDatabase();
    if (database == nullptr || MustShutdown()) {
        return;
    }
    ZYN_TRACE(TRACE_WARNING, "%s",
              "Writes of the uploads were lost with writes of the library database that could not be stored: what "
              "they stored is made again");
    if (ServerProcessorProtobufUpload* uploadRequests = AsProtobuf(_uploadRequests.get())) {
        for (int revision : database->TakeRevisionsToSendAgain()) {
            queueRevision(*uploadRequests, revision);
        }
    }
    reopenUnrecordedRevisions(false);
    handOverAfterLoss();
}

void ServerProcessor::handOverAfterLoss() {
    if (MustShutdown()) {
        return;
    }
    if (handOverUploadQueue(FileDatabase::UploadHandoverPlace(), _lostWritesHandover,
                            &ServerProcessor::OnLostWritesHandoverRetry)) {
        reportUploadStarted();
    }
}

void ServerProcessor::OnUploadWorkerFree() {
    // Only the rest of a handover that filled its places, from where it ended, as soon as no song
    // waits in the music upload's queue: a song held up (a slow or stalled PUT) holds only its own
    // worker. Songs that went back to waiting before that place (a failure that keeps them queued)
    // wait for the status check, so that nothing is sent again and again in a tight loop. A
    // handover waiting on the database back-off goes on by its own timer; one of a revision's songs
    // under way is let finish, so that its songs are not queued twice.
    if (!_handoverReached.more || MustShutdown() || _uploadQueueHandover.timer || !_musicUpload ||
        _musicUpload->GetQueueSize() > 0 || (_revisionUpload && _revisionUpload->GetUnfinishedTaskCount() > 0)) {
        return;
    }
    if (handOverUploadQueue(_handoverReached)) {
        reportUploadStarted();
    }
}

bool ServerProcessor::uploadsIdle() {
    // A revision the revision upload has taken but not finished handing over counts as work: its
    // files are still waiting in the database, and queueing them here too would send them twice.
    return (!_revisionUpload || _revisionUpload->GetUnfinishedTaskCount() == 0) && pendingOf(_musicUpload.get()) == 0 &&
           pendingOf(_uploadRequests.get()) == 0;
}

void ServerProcessor::reportUploadStarted() {
    ZYN_TRACE(TRACE_DEBUG, "%s", "Set Upload State in UploadFE to STARTED");
    auto message = std::make_unique<UpdateUploadStateRequest>(
        MakeUpdateUploadStateRequest(TheConfig->_machineIdentifier.str(), UpdateUploadStateRequest::START));
    if (!queueRequest(_uploadState.get(), TheConfig->_configXml.ServerConfig.UploadStateUrl.str(), 0,
                      std::move(message), true)) {
        ZYN_TRACE(TRACE_ERROR, "%s", "UploadState queue full");
    }
}

void ServerProcessor::RunStatusCheck() {
    FileDatabase* database = GetDatabase();
    if (!TheConfig->GetFirstScanComplete() || database == nullptr) {
        return;
    }
    const bool idle = uploadsIdle();
    // Revisions that a full queue refused earlier are queued again here.
    if (idle && _revisionRefused) {
        _revisionRefused = false;
        queueSelectedFiles(0);
    }
    const bool foundEntries = idle && handOverUploadQueue();
    const bool started = foundEntries || pendingOf(_musicUpload.get()) > 0;
    if (started) {
        reportUploadStarted();
    }
    if (!idle || started) {
        _heapToRelease = true;
    } else if (_heapToRelease) {
        // The transfers came to rest: what their work freed goes back to the system rather than
        // stay resident in the heaps of their threads. Once: giving it back walks every arena, and
        // a check at rest frees next to nothing (the file server gives back what a pass freed).
        _heapToRelease = false;
        if (_options.releaseFreeHeap) {
            _options.releaseFreeHeap();
        } else {
            ReleaseFreeHeap();
        }
    }
    const int context = (started || TheConfig->GetDownloadMusic()) ? 1 : 0;
    auto jobs = std::make_unique<GetJobsRequest>(MakeGetJobsRequest(TheConfig->_machineIdentifier.str()));
    if (!queueRequest(_requestJobs.get(), TheConfig->_configXml.ServerConfig.GetJobsUrl.str(), context, std::move(jobs),
                      false)) {
        ZYN_TRACE(TRACE_INFO, "%s", "GetJobs queue full");
    }
}
