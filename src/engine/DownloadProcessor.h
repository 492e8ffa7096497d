// Downloads one track per task (the export client asks for its URL, the download client stores it
// in its folder under a pending name) and records the outcome in the download queue and the hash
// of the stored file, which takes its free name only once that record is stored. The target bit
// rate (asked of the service, and the basis of the transfer time-out) follows the speed of the
// last successful download; the retry delay grows with each failure worth retrying. Both are
// shared by every download thread of the processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/EngineTiming.h"
#include "base/ProcessorWithTaskQueue.h"
#include "base/ZynString.h"
#include "config/ConfigManager.h"

class DatabaseWriteRetry;
class DownloadRequest;
class FileDatabase;
class NameRecordedDownload;
struct PendingDownload;

class DownloadProcessor : public ProcessorWithTaskQueue {
public:
    // The lowest target bit rate: below it the time-out would have no basis.
    static constexpr int kMinTargetKbps = 8;

    // MusicDownloadThreads threads (at least one).
    explicit DownloadProcessor(FileDatabase* database);
    ~DownloadProcessor() override;

    // Serves a DownloadRequest, or a NameRecordedDownload.
    void ProcessTask(TaskState* task) override;

    // The waits and random source (the real ones by default). Set before the processor starts.
    void SetTiming(std::shared_ptr<EngineTiming> timing) { _timing = std::move(timing); }

    int TargetKbps() const { return _targetKbps.load(); }
    // Recorded downloads waiting for the folder to let them take their names: the run is not over.
    bool NamesWaiting() const { return _namesWaiting.load() != 0; }
    int RetryDelaySeconds() const { return _retryDelay.load(); }

    // Tracks found in their place share one write a cut: their records wait until a second (by
    // the timing's clock) has passed since the first of them, and are written then by whichever
    // download thread finds the next one, or by this call, which the queue makes before it asks
    // whether the run is over. True when none waits any more (false while another thread writes
    // them, or when the processor stops first: their tracks then stay downloading, and the next
    // start queues them again and finds them again, once).
    bool RecordFoundTracks();

    // Ten times the expected transfer time at the target rate, never under a minute.
    static int64_t TransferTimeoutSeconds(int64_t trackSizeBytes, int targetKbps);
    // The target bit rate that a measured speed in bytes per second gives (never below the least).
    static int TargetKbpsFromSpeed(double bytesPerSecond);
    // The audio hash that a scan of the stored MP3 file computes, so that the scanner knows the
    // download as one of ours later; "" (and a warning) when the reader does not take the file.
    static std::string DownloadedFileHash(const std::string& path);

    // The start-up repair of downloads a kill interrupted between their arrival in their folder and
    // their name (see PendingDownload): a file whose record is stored takes its name, one without a
    // record is removed (its track, left downloading, goes back to the queue). A note for a download
    // folder changed since, or whose file a link inside the folder leads to, is finished only where
    // its audio is recorded at its place; else its file is left, its track queued again and the
    // window says where the file is. A file without an audio hash whose list is gone is kept and
    // named. Runs before any download; returns how many notes it handled. A recorded file whose
    // folder does not let it take its name now (read-only, out of reach) while the run's list holds
    // its track goes to `namesWaiting` when given (the run waits for its name, and does not count
    // the track as downloaded meanwhile); without it, it waits for the next start.
    static int FinishInterruptedDownloads(FileDatabase& database, const ZynFilePath& dataFolder,
                                          std::vector<std::unique_ptr<NameRecordedDownload>>* namesWaiting = nullptr);
    // Takes over those recorded files: each waits for its name as a download's does mid-run, and
    // counts as waiting (NamesWaiting) from now on.
    void WaitForNames(std::vector<std::unique_ptr<NameRecordedDownload>> files);

private:
    void processDownloadRequest(const DownloadRequest& request);
    // A track stored by an earlier run whose file still stands in its place as that run left it
    // (same size and time): recorded as downloaded without being fetched, with the next cut of
    // found tracks. False when it must be fetched.
    bool foundInPlace(const DownloadRequest& request);
    // A downloaded track whose bytes a file under a taken form of its name already holds (one the
    // program stored before it kept its tracks' places), and which no other track's download is
    // stored at: the new copy is dropped and the track recorded there. False when there is none.
    bool keepTheOneThere(const DownloadRequest& request, PendingDownload& pending, const std::string& hash,
                         const std::string& track, DatabaseWriteRetry& write);
    // Records a downloaded track and gives its file its name; a track not recorded by the time the
    // processor stops loses its file.
    void recordAndName(PendingDownload& pending, const std::string& hash, const std::string& track,
                       DatabaseWriteRetry& write);
    // A recorded file that could not take its name for its folder (named: the errno value) waits
    // for it, held back as a folder holds downloads back; gone when its file went meanwhile (the
    // track is then queued again).
    // `counted`: the file counts as waiting already (NamesWaiting), until this returns.
    void waitForName(PendingDownload& pending, int& named, bool& gone, const std::string& track,
                     DatabaseWriteRetry& write, bool counted = false);
    // A recorded file the start-up repair left under its hidden name: named once its folder lets it.
    void nameRecordedDownload(NameRecordedDownload& file);
    // The counters the Download tab shows, the tracks whose files wait for their names not counted
    // as downloaded.
    bool storeCounters();
    // Waits the shared retry delay (at most the cap), shifted at random, and doubles it for the next
    // failure, up to the cap. After a lost connection (loss), the wait ends as soon as its origin
    // answers another request.
    void waitBeforeRetry(int cap, const std::optional<ConnectionLoss>& loss = std::nullopt);
    // A download failed for a full disk, or a folder that cannot be written or reached: said once
    // in words (the log and the Download tab) until a download succeeds again, which says so.
    void diskFull(const std::string& folder, ConfigManager::DownloadFolderProblem problem,
                  const std::string& description);
    void diskHasRoom();

    FileDatabase* _database;
    std::atomic<int> _targetKbps;
    std::atomic<int> _retryDelay;
    // The last wait after a lost connection ended at an answer (on the processor's thread only):
    // the next one runs whole, should the attempt after it lose its connection too.
    bool _wokenEarly = false;
    static constexpr int kNotHeldBack = -1;
    std::atomic<int> _heldBack{kNotHeldBack};  // the DownloadFolderProblem that holds downloads back
    std::atomic<int64_t> _heldBackSince{0};    // the timing's seconds when it began to
    std::atomic<bool> _lastingSaid{false};     // the spell's ERROR, once it lasted, was written
    std::atomic<int> _namesWaiting{0};         // recorded files waiting to take their names
    std::shared_ptr<EngineTiming> _timing = EngineTiming::Real();
    // The found tracks whose records wait for their cut, and the clock's second of the first one.
    std::mutex _foundMutex;
    std::vector<std::string> _found;
    int64_t _foundSince = 0;
    std::mutex _recordingFound;  // one write of found tracks at a time
};
