#include "engine/ExportTrackIdsProcessor.h"

#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/DownloadTasks.h"
#include "engine/DownloadWaits.h"
#include "engine/EngineProtobufClient.h"
#include "library/database/DatabaseWriteRetry.h"
#include "library/database/FileDatabase.h"
#include "proto/SerializeMessage.h"
#include "proto/TrackExport.h"

using wireless_mobiro_brisko::DownloadTrackInfo;
using wireless_mobiro_brisko::GetTracksToExportResponse;

namespace {

int64_t StoredServerToken(bool purchasesOnly) {
    return purchasesOnly ? TheConfig->GetDownloadPurchasedIncrementalServerToken()
                         : TheConfig->GetDownloadAllIncrementalServerToken();
}

void StoreServerToken(bool purchasesOnly, int64_t token) {
    if (purchasesOnly) {
        TheConfig->SetDownloadPurchasedIncrementalServerToken(token);
    } else {
        TheConfig->SetDownloadAllIncrementalServerToken(token);
    }
}

// What became of one page request.
enum class PageOutcome {
    Stored,     // the page's tracks are in the queue
    TryAgain,   // no definitive answer: the same page again after a wait
    Refused,    // a definitive refusal: the download run ends
    Unchanged,  // nothing modified: the download run ends
};

}  // namespace

ExportTrackIdsProcessor::ExportTrackIdsProcessor(FileDatabase* database)
    : ProcessorWithTaskQueue("ExportTrackIdsProcessor", 1, 4096), _database(database) {}

ExportTrackIdsProcessor::~ExportTrackIdsProcessor() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

void ExportTrackIdsProcessor::ProcessTask(TaskState* task) {
    std::unique_ptr<TaskState> owned(task);
    auto* request = dynamic_cast<ExportTrackIdsRequest*>(task);
    if (request == nullptr) {
        TRACE_ASSERT(request != nullptr);
        return;
    }
    processExportTrackIdsRequest(*request);
}

void ExportTrackIdsProcessor::StopDownloadRun() {
    TheConfig->SetExportMusic(false);
    TheConfig->SetDownloadMusic(false);
}

void ExportTrackIdsProcessor::processExportTrackIdsRequest(const ExportTrackIdsRequest& request) {
    if (DownloadWaits::WaitOutPause(*this, *_timing)) {
        return;
    }
    // Every page of one run asks from the run's start position: the position a page hands back is
    // stored for the next run and never moves the pages of this one.
    bool purchasesOnly = request.purchasesOnly;
    bool incremental = request.incremental;
    int64_t startToken = 0;
    if (request.resumed) {
        purchasesOnly = TheConfig->GetDownloadInProgressPurchasesOnly();
        incremental = TheConfig->GetDownloadInProgressIncremental();
        startToken = TheConfig->GetDownloadInProgressIncrementalServerToken();
        ZYN_TRACE(TRACE_INFO, "Resuming the interrupted export (purchasesOnly=%d incremental=%d)",
                  purchasesOnly ? 1 : 0, incremental ? 1 : 0);
    } else {
        startToken = StoredServerToken(purchasesOnly);
        TheConfig->SetDownloadInProgressPurchasesOnly(purchasesOnly);
        TheConfig->SetDownloadInProgressIncremental(incremental);
        TheConfig->SetDownloadInProgressIncrementalServerToken(startToken);
    }
    const int64_t updatedMin = ExportUpdatedMin(incremental, startToken);
    const std::string machine = TheConfig->_machineIdentifier.c_str();
    const std::string url = TheConfig->_configXml.ServerConfig.MusicDownloadExportIdsUrl.c_str();

    bool exporting = TheConfig->GetExportMusic();
    std::string token;
    int delay = DownloadWaits::StartSeconds();
    bool wokenEarly = false;  // the last wait after a lost connection ended at an answer
    // The pages answered within a cut are stored in one transaction, each page whole, and their
    // positions kept only then, in their order: a page is never kept before it is stored. A stop
    // loses only pages not stored yet, which the resumed export asks for again from the run's start.
    std::vector<ExportPage> held;
    int64_t heldSince = 0;
    const auto storeHeld = [&] {
        std::vector<const DownloadTrackInfo*> tracks;
        for (const ExportPage& page : held) {
            for (int i = 0; i < page.reply.download_track_info_size(); ++i) {
                tracks.push_back(&page.reply.download_track_info(i));
            }
        }
        // Stored whole before the run goes on: pages that cannot be stored now are kept and stored
        // once the database can be written, so no track of the list is left out.
        if (!tracks.empty()) {
            DatabaseWriteRetry store(*this, *_timing, _database, DatabaseWriteKind::Download);
            // One list, whatever the pages it came in: the retry's lines say what "is" or "was" done.
            const std::string pages = held.size() == 1 ? std::string() : " (" + std::to_string(held.size()) + " pages)";
            const std::string what = "The download list of " +
                                     StringUtils::CountOf(static_cast<long long>(tracks.size()), "track", "tracks") +
                                     " from the service" + pages;
            if (!store.Run(what, "the download of the whole list",
                           [&] { return _database->AddSongsToDownload(tracks); })) {
                return false;  // shutting down: the export is resumed at the next start
            }
        }
        // A reply without a position keeps the stored one (0 would start the next incremental
        // export from the beginning).
        for (const ExportPage& page : held) {
            if (page.reply.has_updated_min()) {
                StoreServerToken(purchasesOnly, page.updatedMin);
            }
        }
        held.clear();
        return true;
    };
    while (exporting && !MustShutdown()) {
        // The held pages go once their second is over, before the next request.
        if (!held.empty() && _timing->NowSeconds() != heldSince && !storeHeld()) {
            return;
        }
        EngineProtobufClient client(*this, *_timing);
        client.useAuthToken = true;
        client.addHeader("X-Device-ID", machine.c_str());
        std::string body;
        SerializeMessage(MakeTracksToExportRequest(machine, token, purchasesOnly, updatedMin), body);
        const bool sent = client.performRequest(url, body.data(), static_cast<int>(body.size()), true);
        if (MustShutdown()) {
            return;
        }

        PageOutcome outcome = PageOutcome::TryAgain;
        ExportPage page;
        if (!sent) {
            // 400, 403 and 404 are the service's answer; anything else (a connection, TLS or
            // time-out failure) says nothing about the export.
            if (client.result() == CURLE_REMOTE_ACCESS_DENIED) {
                ZYN_TRACE(TRACE_ERROR, "The export ids request failed with res=%d", static_cast<int>(client.result()));
                outcome = PageOutcome::Refused;
            } else {
                ZYN_TRACE(TRACE_WARNING, "The export ids request did not complete (res=%d)",
                          static_cast<int>(client.result()));
            }
        } else if (client.responseCode() == 304) {
            ZYN_TRACE(TRACE_INFO, "Server returned 304 - Nothing modified");
            outcome = PageOutcome::Unchanged;
        } else if (!ReadExportPage(client.response(), page)) {
            ZYN_TRACE(TRACE_ERROR, "Failed to parse response");
        } else if (page.reply.status() == GetTracksToExportResponse::TRANSIENT_ERROR) {
            ZYN_TRACE(TRACE_WARNING, "The export ids request got a transient error from the service");
        } else if (page.reply.status() != GetTracksToExportResponse::OK) {
            ZYN_TRACE(TRACE_ERROR, "The export ids request failed with res=%d", 0);
            ZYN_TRACE(TRACE_ERROR, "The service refused the export with status %d",
                      static_cast<int>(page.reply.status()));
            outcome = PageOutcome::Refused;
        } else {
            outcome = PageOutcome::Stored;
        }

        if (outcome != PageOutcome::Stored && !storeHeld()) {
            return;
        }
        if (outcome == PageOutcome::Refused || outcome == PageOutcome::Unchanged) {
            StopDownloadRun();
            return;
        }
        if (outcome == PageOutcome::TryAgain) {
            const int waited = DownloadWaits::Jittered(*_timing, delay);
            ZYN_TRACE(TRACE_DEBUG, "Waiting %s until retrying",
                      StringUtils::CountOf(waited, "second", "seconds").c_str());
            // A request that lost its connection goes again as soon as the service answers another.
            // One early wake per step of the back-off (ConnectionWakes::AnsweredSince).
            const std::optional<ConnectionLoss>& loss = client.connectionLoss();
            const bool wakeable = loss && !wokenEarly;
            if (wakeable ? _timing->WaitForAnswer(*this, waited, *loss) : _timing->Wait(*this, waited)) {
                return;
            }
            wokenEarly = wakeable && ConnectionWakes::AnsweredSince(*loss);
            delay = DownloadWaits::Doubled(waited, DownloadWaits::MaxSeconds());
            continue;
        }

        delay = DownloadWaits::StartSeconds();
        wokenEarly = false;
        token = page.continuationToken;
        ZYN_TRACE(TRACE_DEBUG, "Download_track_info_size=%d has_continuation_token=%d continuation_token=%s",
                  page.reply.download_track_info_size(), page.hasContinuationToken ? 1 : 0,
                  token.empty() ? "none" : token.c_str());
        for (int i = 0; i < page.reply.download_track_info_size(); ++i) {
            ZYN_TRACE(TRACE_DEBUG, "i=%d title=%s", i, page.reply.download_track_info(i).title().c_str());
        }
        if (MustShutdown()) {
            return;
        }
        if (held.empty()) {
            heldSince = _timing->NowSeconds();
        }
        held.push_back(std::move(page));
        if (token.empty() && !storeHeld()) {
            return;
        }
        if (token.empty()) {
            TheConfig->SetExportMusic(false);
            exporting = false;
            ZYN_TRACE(TRACE_INFO, "Finished exporting");
        }
    }
}
