// Shared pieces of the download tests: a signed-in configuration with a download folder, the fake
// service's online library, the three download processors built and stopped as the server
// processor does, a recorder of the download status signals, and a look at the queue table.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../library/LibraryDbReader.h"
#include "EngineTestSupport.h"
#include "OnlineLibrary.h"
#include "ProtobufReplies.h"
#include "download.pb.h"
#include "engine/DownloadProcessor.h"
#include "engine/DownloadTasks.h"
#include "engine/ExportTrackIdsProcessor.h"
#include "engine/PersistentDownloadQueueProcessor.h"
#include "service/CurlHttpClient.h"

namespace enginetest {

// Records the download status signals as "started <name>" and "finished", in order of emission.
class DownloadSignalRecorder {
public:
    DownloadSignalRecorder() {
        _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileDownloadStarted,
                                                   &DownloadSignalRecorder::Started);
        _connectors.Connect<Connector1>(TheStatusSignals.fileDownloadFinished, &DownloadSignalRecorder::Finished);
    }
    ~DownloadSignalRecorder() {
        _connectors.DisconnectAll();
        loop.DeleteAll();
    }
    std::vector<std::string> Events() {
        loop.RunAll();
        return _events;
    }

private:
    void Started(unsigned long, const StatusSignals::DownloadTrackDesc& desc) {
        _events.push_back("started " + desc.name);
    }
    void Finished(unsigned long) { _events.push_back("finished"); }
    signaltest::ManualLoop loop;
    std::vector<std::string> _events;
    ConnectorGroup<DownloadSignalRecorder> _connectors{this, &loop};
};

// A clock that moves on a second at every look: every look is in a cut of its own.
class TickingTiming : public FakeTiming {
public:
    int64_t NowSeconds() override {
        Advance(1);
        return FakeTiming::NowSeconds();
    }
};

class DownloadTest : public EngineTest {
protected:
    // Polls of the queue loop before a test counts as hung and is ended.
    static constexpr size_t kMaxPolls = 20000;

    void SetUp() override {
        EngineTest::SetUp();
        config.config._databaseFolder = DatabaseFolder();
        config.config.SetCurrentAUTH(ZynUtf8String("auth-9"));
        {
            auto lock = fake->library().Lock();
            fake->library().account.auth = "auth-9";
        }
        downloadFolder = folder / "Downloads";
        config.config.SetDownloadPath(ZynUtf8String(downloadFolder));
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        // The queue loop's 3-s polls pass at once; a short real pause keeps it from spinning
        // while the download threads work, and a loop that never ends fails instead of hanging.
        pollTiming->onWait = [this](int64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (pollTiming->Waits().size() > kMaxPolls && queue) {
                queue->Shutdown();
            }
        };
    }
    void TearDown() override {
        StopProcessors();
        CurlHttpClient::SetLowSpeedTimeSeconds(120);
        EngineTest::TearDown();
    }

    // A track of the online library, with MP3 audio of its own.
    void Online(const std::string& id, const std::string& title, int number = 0, bool purchased = false,
                int64_t updated = 1, const std::string& artist = "Artist", const std::string& album = "Album") {
        fakeservice::FakeOnlineTrack track;
        track.info.set_id(id);
        track.info.set_title(title);
        track.info.set_artist(artist);
        track.info.set_album(album);
        if (number > 0) {
            track.info.set_track_number(number);
        }
        track.purchased = purchased;
        track.updated = updated;
        ASSERT_TRUE(fakeservice::AddOnlineTrack(*fake, audioFolder.Path(), track)) << "sox and lame make the audio";
    }
    // Queues a track in the download table as the export would.
    void Queued(const std::string& id, const std::string& title, int64_t size = 1000) {
        wireless_mobiro_brisko::DownloadTrackInfo info;
        info.set_id(id);
        info.set_title(title);
        info.set_track_size(size);
        db->AddSongToDownload(info);
    }

    // The three processors, made and started as the server processor makes them.
    void StartProcessors() {
        exporter = std::make_unique<ExportTrackIdsProcessor>(db.get());
        exporter->SetTiming(timing);
        download = std::make_unique<DownloadProcessor>(db.get());
        download->SetTiming(timing);
        queue = std::make_unique<PersistentDownloadQueueProcessor>(db.get(), download.get());
        queue->SetTiming(pollTiming);
        ASSERT_TRUE(exporter->Startup());
        ASSERT_TRUE(download->Startup());
        ASSERT_TRUE(queue->Startup());
    }
    // Stops them as a cancel does: shut down export, queue and download, then wait for each.
    void StopProcessors() {
        for (Processor* processor : {static_cast<Processor*>(exporter.get()), static_cast<Processor*>(queue.get()),
                                     static_cast<Processor*>(download.get())}) {
            if (processor != nullptr) {
                processor->Shutdown();
            }
        }
        for (Processor* processor : {static_cast<Processor*>(exporter.get()), static_cast<Processor*>(queue.get()),
                                     static_cast<Processor*>(download.get())}) {
            if (processor != nullptr) {
                processor->WaitShutdownCompletion();
            }
        }
        queue.reset();
        download.reset();
        exporter.reset();
    }
    // One export run and then the queue loop, both on the test thread (the download threads fetch).
    void Export(bool purchasesOnly, bool incremental) {
        exporter->ProcessTask(new ExportTrackIdsRequest(purchasesOnly, incremental));
    }
    void ServeQueue() { queue->ProcessTask(new PersistentDownloadQueueRequest); }
    // A whole download, as "Download my library" runs it, to its end.
    void WholeRun() {
        config.config.SetExportMusic(true);
        config.config.SetDownloadMusic(true);
        StartProcessors();
        Export(false, false);
        ServeQueue();
        StopProcessors();
    }

    // songId -> state of the download table, as "id:state" in table order.
    std::vector<std::string> Table() {
        std::vector<std::string> rows;
        for (const auto& row :
             librarytest::DbReader(DatabaseFile()).Rows("select songId, Status from FILESTODOWNLOAD")) {
            rows.push_back(row[0] + ":" + row[1]);
        }
        return rows;
    }
    // The files below the download folder, relative to it, sorted.
    std::vector<std::string> Downloaded() {
        std::vector<std::string> files;
        if (std::filesystem::exists(downloadFolder)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(downloadFolder)) {
                if (entry.is_regular_file()) {
                    files.push_back(std::filesystem::relative(entry.path(), downloadFolder).string());
                }
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // Temporary download files left in the database folder.
    size_t TemporaryFiles() {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            count += entry.path().filename().string().find(".download") != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // The export-list requests the fake received, parsed.
    std::vector<wireless_mobiro_brisko::GetTracksToExportRequest> ExportRequests() {
        std::vector<wireless_mobiro_brisko::GetTracksToExportRequest> requests;
        for (const auto& request : fake->Requests("/music/exportids")) {
            requests.emplace_back();
            requests.back().ParseFromString(request.body);
        }
        return requests;
    }

    testsupport::ScratchFolder audioFolder;
    std::string downloadFolder;
    std::shared_ptr<FakeTiming> pollTiming = std::make_shared<FakeTiming>();
    std::unique_ptr<ExportTrackIdsProcessor> exporter;
    std::unique_ptr<DownloadProcessor> download;
    std::unique_ptr<PersistentDownloadQueueProcessor> queue;
};

}  // namespace enginetest
