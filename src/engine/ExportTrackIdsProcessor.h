// Asks the service, page by page, for the tracks to download and stores each in the persistent
// download queue. One task is one export run; the run ends when the last page is stored (the
// ExportMusic preference is then cleared), on a definitive refusal (ExportMusic and DownloadMusic
// both cleared), or at shutdown (nothing changed). Failures without a definitive answer retry the
// page with a growing, jittered wait.
#pragma once

#include <memory>

#include "base/EngineTiming.h"
#include "base/ProcessorWithTaskQueue.h"

class FileDatabase;
class ExportTrackIdsRequest;

class ExportTrackIdsProcessor : public ProcessorWithTaskQueue {
public:
    explicit ExportTrackIdsProcessor(FileDatabase* database);
    ~ExportTrackIdsProcessor() override;

    // Serves an ExportTrackIdsRequest.
    void ProcessTask(TaskState* task) override;

    // The waits, clock and random source (the real ones by default). Set before the processor starts.
    void SetTiming(std::shared_ptr<EngineTiming> timing) { _timing = std::move(timing); }

private:
    void processExportTrackIdsRequest(const ExportTrackIdsRequest& request);
    // Stops the download run for good after a definitive refusal.
    static void StopDownloadRun();

    FileDatabase* _database;
    std::shared_ptr<EngineTiming> _timing = EngineTiming::Real();
};
