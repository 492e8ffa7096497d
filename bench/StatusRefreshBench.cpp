// The cost of the program at rest: once a second the status panels refresh (StatusWidget on an
// UploadStatus and on a DownloadStatus, as the options window shows them, polled together by one
// panel's poll), which reads some twenty preferences from the preference file. The preferences are
// those of a finished first upload, in a real preference file that has not changed for an hour.
// Counters: status_refresh_cpu_s_per_min (the CPU time of a minute of refreshes of both panels,
// shown and painted offscreen; the goal for the whole idle program is 0.05 s a minute),
// preference_file_reads (times the file was read and parsed during those refreshes; 0 while it
// does not change) and preference_file_looks_per_refresh (looks at the file's status, or reads of
// it, per refresh of both panels; the goal is 1).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"
#include "ui/status/DownloadStatus.h"
#include "ui/status/StatusWidget.h"
#include "ui/status/UploadStatus.h"

namespace {

void BM_StatusRefreshAtRest(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "tunepost_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "tunepost-statusbench-XXXXXX").string();
    const std::string folder = mkdtemp(pattern.data());
    const std::string path = folder + "/preferences.json";
    auto file = std::make_shared<PreferenceFile>(path);
    {
        ConfigManager config;
        config.InstallPreferenceStore(
            std::make_unique<UserPreferencesRegistry>(file, std::make_shared<SecretProtector>(folder + "/secret.key")));
        TheConfig = &config;
        config.SetUsername(ZynUtf8String("someone@example.com"));
        config.SetMusicFilesSharing(0);
        config.SetFirstScanComplete(true);
        config.SetMusicEstimationStatus(1200);
        config.SetMusicFileUnscannedEstimate(0);
        config.SetMusicFilesUploaded(1197);
        config.SetMusicFilesWithErrors(3);
        config.SetMusicTotalFilesToDownload(0);
        config.SetDownloadMusic(false);
        config.SetExportMusic(false);
        TheConfig = nullptr;
    }
    // Written an hour ago, as after the first upload of a program that has rested since.
    struct stat info {};
    stat(path.c_str(), &info);
    timespec times[2] = {info.st_atim, info.st_mtim};
    times[1].tv_sec -= 3600;
    utimensat(AT_FDCWD, path.c_str(), times, 0);

    ConfigManager config;
    config.InstallPreferenceStore(
        std::make_unique<UserPreferencesRegistry>(file, std::make_shared<SecretProtector>(folder + "/secret.key")));
    TheConfig = &config;
    double cpu = 0;
    uint64_t reads = 0;
    uint64_t looks = 0;
    int refreshes = 0;
    {
        StatusWidget upload(nullptr);
        StatusWidget download(nullptr);
        upload.setStatus(new UploadStatus);
        download.setStatus(new DownloadStatus);
        upload.show();
        download.show();
        application.processEvents();
        for (auto _ : state) {
            const uint64_t loads = file->Loads();
            const uint64_t checks = file->StatusChecks();
            const double start = benchclock::CpuSeconds(RUSAGE_THREAD);
            for (int second = 0; second < 60; ++second) {
                // The upload panel's poll, which the download panel joins.
                QMetaObject::invokeMethod(const_cast<QTimer*>(&upload.pollTimer()), "timeout", Qt::DirectConnection);
                application.processEvents();
                ++refreshes;
            }
            cpu += benchclock::CpuSeconds(RUSAGE_THREAD) - start;
            reads += file->Loads() - loads;
            looks += file->Loads() - loads + file->StatusChecks() - checks;
        }
    }
    TheConfig = nullptr;
    std::filesystem::remove_all(folder);
    state.counters["status_refresh_cpu_s_per_min"] = refreshes > 0 ? cpu / refreshes * 60 : 0;
    state.counters["preference_file_reads"] = static_cast<double>(reads);
    state.counters["preference_file_looks_per_refresh"] = refreshes > 0 ? static_cast<double>(looks) / refreshes : 0;
}
BENCHMARK(BM_StatusRefreshAtRest)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
