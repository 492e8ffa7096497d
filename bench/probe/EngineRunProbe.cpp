// A process started for one run of the program's engine, as a person's program runs it without its
// windows (bench/FirstUploadBench.cpp, bench/DownloadInPlaceBench.cpp): the start-up of the
// configuration (PeerInit, the preference file, the log file and the data folder below its own home
// folder), a sign-in through the account session, the engine through the peer entry points
// (PeerStart: the file server with the folder scanner and the real tag readers, the upload and
// download processors, the library database on disk) against the service that config.xml names (the
// benchmark's fake service, in the benchmark's process). It prints one line of "name=value" figures
// and exits 0 when the run reached its end.
//
//   tunepost_bench_engine_probe upload WORK MUSIC CONFIGXML EMAIL PASSWORD [SLOW_READ_US]
//       a first scan of the folder MUSIC (a new library database), the uploads running from its
//       start, until the last revision is answered: the service's answers on every revision stored
//       (committed in the file), and the songs listed for them in the hash index. With SLOW_READ_US
//       the music files are read from a disk that delivers one file every so many microseconds: a
//       file's read waits for its turn.
//   tunepost_bench_engine_probe download WORK CONFIGXML EMAIL PASSWORD
//       "Download my library" pressed once the engine has started, into WORK/home/Music, until the
//       Download tab would show the run's end ("Download complete", or that it finished with
//       failures): "ended", "complete". When every song is counted (downloaded, found in place or
//       failed) but the end does not follow within 20 seconds (the run's end could not be stored),
//       the figures go to the last song counted and "ended" is 0.
//
// WORK holds the program's home folder (WORK/home, made when missing); a download run started again
// on the same WORK finds what the last one left (its library database, preference file and
// download folder).
//
// What is counted, and how:
// - the bytes SQLite writes into the library database's files (main file, write-ahead log and
//   journal: "db_bytes", of which "wal_bytes") and into temporary files ("temp_bytes"), through a
//   counting file system registered as SQLite's default before its first use;
// - the commits of every connection of the process, through a commit hook that an automatic
//   extension puts on each connection as it opens; a commit made on the scan's thread is the scan's;
// - the program's log: its size, plus the size of every file the log rolled away (seen through
//   inotify as it is renamed), "log_bytes";
// - the preference file: the times it was replaced (seen through inotify) and their sizes,
//   "pref_writes" and "pref_bytes";
// - this process's CPU time (user and system, every thread).
// Times are CLOCK_MONOTONIC seconds ("*_at"), which the benchmark's process shares, and durations.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <log4cxx/helpers/loglog.h>
#include <sqlite3.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "BenchClock.h"
#include "FaultVfs.h"
#include "base/AccountSessionSignals.h"
#include "base/DownloadSignals.h"
#include "base/EventLoopInterface.h"
#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "config/ConfigXmlReader.h"
#include "config/DownloadFoundCount.h"
#include "engine/AppProcessor.h"
#include "engine/Peer.h"
#include "engine/ServerProcessor.h"
#include "library/scan/FileScanner.h"
#include "service/AccountSession.h"

namespace {

constexpr char kMachine[] = "bench-machine";
constexpr char kDatabaseFile[] = "ServerDatabase.db";

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------------------------
// Commits of every connection
// ---------------------------------------------------------------------------------------------

struct ConnectionCommits {
    uint64_t scanThread = 0;  // made on the scan's thread
    uint64_t other = 0;
};

class CommitCount {
public:
    static CommitCount& Instance() {
        static CommitCount count;
        return count;
    }
    // Puts the hook on every connection opened from now on.
    void Install() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CommitCount::OnOpen)); }
    void SetScanThread(pid_t thread) { _scanThread.store(thread); }
    // Leaves out a connection of the probe's own.
    void Ignore(sqlite3* connection) {
        std::lock_guard<std::mutex> lock(_mutex);
        _ignored = connection;
    }
    // Commits by connection (in the order the connections first committed).
    std::vector<ConnectionCommits> Snapshot() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<ConnectionCommits> all;
        for (const sqlite3* connection : _order) {
            all.push_back(_counts[connection]);
        }
        return all;
    }

private:
    static int OnOpen(sqlite3* connection, char** /*error*/, const void* /*api*/) {
        sqlite3_commit_hook(connection, &CommitCount::OnCommit, connection);
        return SQLITE_OK;
    }
    static int OnCommit(void* connection) {
        Instance().Count(static_cast<sqlite3*>(connection));
        return 0;  // the commit goes on
    }
    void Count(sqlite3* connection) {
        const char* file = sqlite3_db_filename(connection, "main");
        if (file == nullptr || std::strstr(file, kDatabaseFile) == nullptr) {
            return;
        }
        const bool scan = ThreadId() == _scanThread.load();
        std::lock_guard<std::mutex> lock(_mutex);
        if (connection == _ignored) {
            return;
        }
        auto found = _counts.find(connection);
        if (found == _counts.end()) {
            _order.push_back(connection);
            found = _counts.emplace(connection, ConnectionCommits{}).first;
        }
        ++(scan ? found->second.scanThread : found->second.other);
    }

    std::mutex _mutex;
    std::map<const sqlite3*, ConnectionCommits> _counts;
    std::vector<const sqlite3*> _order;
    const sqlite3* _ignored = nullptr;
    std::atomic<pid_t> _scanThread{-1};
};

// ---------------------------------------------------------------------------------------------
// The log's and the preference file's writes, seen through inotify
// ---------------------------------------------------------------------------------------------

off_t SizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

class FileWrites {
public:
    FileWrites(std::string dataFolder, std::string logName, std::string preferenceFile)
        : _dataFolder(std::move(dataFolder)),
          _logName(std::move(logName)),
          _rolledName(_logName.substr(0, _logName.size() - 4) + ".1.log"),
          _preferenceFile(std::move(preferenceFile)) {
        _fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        std::filesystem::create_directories(_dataFolder);
        std::filesystem::create_directories(std::filesystem::path(_preferenceFile).parent_path());
        inotify_add_watch(_fd, _dataFolder.c_str(), IN_MOVED_TO);
        inotify_add_watch(_fd, std::filesystem::path(_preferenceFile).parent_path().c_str(), IN_MOVED_TO);
        _thread = std::thread([this] { Watch(); });
    }
    ~FileWrites() {
        _stop = true;
        _thread.join();
        close(_fd);
    }
    // The log's bytes so far: what it rolled away and what it holds.
    uint64_t LogBytes() {
        Drain();
        std::lock_guard<std::mutex> lock(_mutex);
        return _rolledBytes + static_cast<uint64_t>(SizeOf(_dataFolder + "/" + _logName));
    }
    void PreferenceWrites(uint64_t& writes, uint64_t& bytes) {
        Drain();
        std::lock_guard<std::mutex> lock(_mutex);
        writes = _preferenceWrites;
        bytes = _preferenceBytes;
    }

private:
    void Watch() {
        while (!_stop) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Drain() {
        std::lock_guard<std::mutex> lock(_mutex);
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t length = read(_fd, buffer, sizeof buffer);
            if (length <= 0) {
                return;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name == _rolledName) {
                    _rolledBytes += static_cast<uint64_t>(SizeOf(_dataFolder + "/" + name));
                } else if (name == std::filesystem::path(_preferenceFile).filename().string()) {
                    ++_preferenceWrites;
                    _preferenceBytes += static_cast<uint64_t>(SizeOf(_preferenceFile));
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string _dataFolder;
    std::string _logName;
    std::string _rolledName;
    std::string _preferenceFile;
    int _fd = -1;
    std::mutex _mutex;
    uint64_t _rolledBytes = 0;
    uint64_t _preferenceWrites = 0;
    uint64_t _preferenceBytes = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// ---------------------------------------------------------------------------------------------
// The sign-in
// ---------------------------------------------------------------------------------------------

// Runs every callable at once on the emitting thread.
class InlineLoop : public EventLoopInterface {
public:
    void QueueCallable(Callable* callable) override {
        callable->Execute();
        delete callable;
    }
    void* AddTimer(ZynTimerBase* /*timer*/) override { return nullptr; }
    void RemoveTimer(ZynTimerBase* /*timer*/, void* /*handle*/) override {}
};

class SignIn {
public:
    SignIn() { _connectors.Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete, &SignIn::Done); }
    ~SignIn() { _connectors.DisconnectAll(); }
    // Signs in as a person does in the sign-in dialog; true when it worked.
    bool Run() {
        AccountSession session;
        if (!session.Startup()) {
            return false;
        }
        EmitSignal0(TheAccountSessionSignals.loginInteractive);
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(60), [this] { return _done; });
        const bool ok = _done && _result == AccountSessionSignals::LOGIN_OK;
        lock.unlock();
        session.Shutdown();
        session.WaitShutdownCompletion();
        return ok;
    }

private:
    void Done(AccountSessionSignals::LoginResult result, bool willRetry) {
        if (willRetry) {
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _result = result;
        _done = true;
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _done = false;
    AccountSessionSignals::LoginResult _result = AccountSessionSignals::LOGIN_ERROR;
    InlineLoop _loop;
    ConnectorGroup<SignIn> _connectors{this, &_loop};
};

// ---------------------------------------------------------------------------------------------
// The scan's thread and its slowed reads
// ---------------------------------------------------------------------------------------------

std::atomic<unsigned> gSlowReadMicroseconds{0};
FileScanner::Reader gMp3Reader = nullptr;
// When the slow disk lets the next file's read begin (the scan's thread only).
std::chrono::steady_clock::time_point gNextRead{};

// The MP3 reader on a disk that delivers one file every so many microseconds: a read waits until
// its turn, so that the scan of N files takes N turns at least, however long the wait oversleeps.
bool SlowMp3Reader(XFile& file, const ZynFilePath& path, XFileErrorReason& reason) {
    const auto now = std::chrono::steady_clock::now();
    gNextRead = std::max(gNextRead, now - std::chrono::milliseconds(100)) +
                std::chrono::microseconds(gSlowReadMicroseconds.load());
    if (gNextRead > now) {
        std::this_thread::sleep_until(gNextRead);
    }
    return gMp3Reader(file, path, reason);
}

std::atomic<double> gScanStartAt{0};
std::atomic<double> gScanEndAt{0};

// The program's folder scanner; the first one marks the scan's start, its thread and its end (it
// goes once its pass has ended: its last batch committed, its counts made).
class MarkedScanner : public FileScanner {
public:
    MarkedScanner(ScannerDatabase& database, bool initialScan, int64_t lastScanTime, bool first)
        : FileScanner(database, initialScan, lastScanTime), _first(first) {
        if (gSlowReadMicroseconds.load() > 0) {
            Readers readers = DefaultReaders();
            gMp3Reader = readers.mp3;
            readers.mp3 = &SlowMp3Reader;
            SetReaders(readers);
        }
    }
    ~MarkedScanner() override {
        if (_first) {
            gScanEndAt.store(benchclock::WallSeconds());
        }
    }

private:
    bool _first;
};

ServerProcessor::Options EngineOptions() {
    ServerProcessor::Options options;  // the program's
    options.fileServerParts = [] {
        LocalFileDatabaseParts parts;
        parts.scannerFactory = [](ScannerDatabase& database, bool initialScan,
                                  int64_t lastScanTime) -> std::unique_ptr<LibraryScanner> {
            static std::atomic<bool> started{false};
            const bool first = !started.exchange(true);
            if (first) {
                CommitCount::Instance().SetScanThread(ThreadId());
                gScanStartAt.store(benchclock::WallSeconds());
            }
            return std::make_unique<MarkedScanner>(database, initialScan, lastScanTime, first);
        };
        return parts;
    };
    return options;
}

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

struct Paths {
    std::string home;
    std::string dataFolder;  // the program's data folder: the library database and the log
    std::string logName;
    std::string preferenceFile;
};

// The program's folders below WORK/home: HOME points there, the XDG folders are its defaults.
Paths UseHome(const std::string& work, const char* program) {
    Paths paths;
    paths.home = work + "/home";
    std::filesystem::create_directories(paths.home + "/runtime");
    std::filesystem::permissions(paths.home + "/runtime", std::filesystem::perms::owner_all);
    setenv("HOME", paths.home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (paths.home + "/runtime").c_str(), 1);
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_MUSIC_DIR"}) {
        unsetenv(variable);
    }
    paths.dataFolder = paths.home + "/.local/share/Vantor/Tunepost";
    paths.logName = std::filesystem::path(program).stem().string() + ".log";
    paths.preferenceFile = paths.home + "/.config/Vantor/Tunepost/preferences.json";
    return paths;
}

// The configuration as the program starts it, with the fake service's config.xml and a signed-in
// account; false (said on standard error) when that failed.
bool StartConfiguration(const char* program, const std::string& configXml, const std::string& email,
                        const std::string& password) {
    const char* arguments[] = {program};
    if (!PeerInit(1, arguments)) {
        std::fprintf(stderr, "the configuration could not start\n");
        return false;
    }
    std::ifstream in(configXml, std::ios::binary);
    std::stringstream document;
    document << in.rdbuf();
    std::string error;
    if (!ConfigXmlReader::Read(document.str(), TheConfig->_configXml, &error)) {
        std::fprintf(stderr, "%s: %s\n", configXml.c_str(), error.c_str());
        return false;
    }
    TheConfig->_machineIdentifier = ZynUtf8String(kMachine);
    TheConfig->SetUsername(ZynUtf8String(email.c_str()));
    TheConfig->SetAccountSettings(ZynUtf8String(password.c_str()));
    if (!SignIn().Run()) {
        std::fprintf(stderr, "the sign-in failed\n");
        return false;
    }
    return true;
}

// What was written and committed up to a moment.
struct Written {
    double at = 0;
    uint64_t database = 0;
    uint64_t wal = 0;
    uint64_t temporary = 0;
    uint64_t log = 0;
    uint64_t preferenceWrites = 0;
    uint64_t preferenceBytes = 0;
    double cpu = 0;
    std::vector<ConnectionCommits> commits;
};

Written Measure(librarytest::FaultVfs& vfs, FileWrites& files) {
    Written written;
    written.at = benchclock::WallSeconds();
    written.database = vfs.databaseBytesWritten.load();
    written.wal = vfs.walBytesWritten.load();
    written.temporary = vfs.otherBytesWritten.load();
    written.log = files.LogBytes();
    files.PreferenceWrites(written.preferenceWrites, written.preferenceBytes);
    written.cpu = benchclock::CpuSeconds(RUSAGE_SELF);
    written.commits = CommitCount::Instance().Snapshot();
    return written;
}

void Print(std::string& line, const char* name, double value) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%s=%.6f", line.empty() ? "" : " ", name, value);
    line += text;
}

// The difference of two moments' figures, named with the suffix: the bytes, the preference writes,
// the CPU time and every connection's commits (connection_<k>_scan_commits and
// connection_<k>_commits, k from 1 in the order they first committed), and their sum.
void PrintBetween(std::string& line, const Written& from, const Written& to, const std::string& suffix) {
    Print(line, ("db_bytes" + suffix).c_str(), static_cast<double>(to.database - from.database));
    Print(line, ("wal_bytes" + suffix).c_str(), static_cast<double>(to.wal - from.wal));
    Print(line, ("temp_bytes" + suffix).c_str(), static_cast<double>(to.temporary - from.temporary));
    Print(line, ("log_bytes" + suffix).c_str(), static_cast<double>(to.log - from.log));
    Print(line, ("pref_writes" + suffix).c_str(), static_cast<double>(to.preferenceWrites - from.preferenceWrites));
    Print(line, ("pref_bytes" + suffix).c_str(), static_cast<double>(to.preferenceBytes - from.preferenceBytes));
    Print(line, ("cpu_s" + suffix).c_str(), to.cpu - from.cpu);
    uint64_t all = 0;
    for (size_t k = 0; k < to.commits.size(); ++k) {
        const ConnectionCommits before = k < from.commits.size() ? from.commits[k] : ConnectionCommits{};
        const std::string name = "connection_" + std::to_string(k + 1);
        Print(line, (name + "_scan_commits" + suffix).c_str(),
              static_cast<double>(to.commits[k].scanThread - before.scanThread));
        Print(line, (name + "_commits" + suffix).c_str(),
              static_cast<double>(to.commits[k].scanThread + to.commits[k].other - before.scanThread - before.other));
        all += to.commits[k].scanThread + to.commits[k].other - before.scanThread - before.other;
    }
    Print(line, ("commits" + suffix).c_str(), static_cast<double>(all));
}

// A read-only connection of the probe's own to the library database (its commits are not counted).
class Reader {
public:
    explicit Reader(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &_connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(_connection);
            _connection = nullptr;
        } else {
            CommitCount::Instance().Ignore(_connection);
            sqlite3_busy_timeout(_connection, 5000);
        }
    }
    ~Reader() { sqlite3_close(_connection); }
    // The first column of the first row, or -1.
    int64_t Integer(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int64_t value = -1;
        if (_connection != nullptr && sqlite3_prepare_v2(_connection, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }
    // The database's size as its pages stand in the file and the log: what it holds.
    int64_t Size() { return Integer("pragma page_count") * Integer("pragma page_size"); }

private:
    sqlite3* _connection = nullptr;
};

bool WaitFor(const std::function<bool()>& condition, double seconds, int stepMs) {
    const double deadline = benchclock::WallSeconds() + seconds;
    while (!condition()) {
        if (benchclock::WallSeconds() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

int RunUpload(librarytest::FaultVfs& vfs, FileWrites& files, const Paths& paths, const std::string& music) {
    TheConfig->SetMusicFilesSharing(0);
    TheConfig->SetSharedMusicFolders({ZynFilePath(ZynUtf8String(music.c_str()))});
    AppProcessor::SetServerOptionsFactory(&EngineOptions);
    const Written start = Measure(vfs, files);
    if (PeerStart() != 0) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    // A first scan of 100,000 small files takes a minute or two on a busy machine, the answers after
    // it a few more.
    int result = 0;
    if (!WaitFor([] { return gScanEndAt.load() > 0; }, 3600, 20)) {
        std::fprintf(stderr, "the first scan did not end\n");
        result = 1;
    }
    const Written scanned = Measure(vfs, files);
    Reader reader(paths.dataFolder + "/" + kDatabaseFile);
    const int64_t scannedSize = reader.Size();
    int64_t revisions = 0;
    if (result == 0 &&
        !WaitFor(
            [&] {
                revisions = reader.Integer("select count(*) from REVISIONS");
                // and the songs listed for the answers written into their table, which the upload
                // does once it has nothing left to send
                return revisions > 0 && reader.Integer("select count(*) from REVISIONS where Uploaded = 0") == 0 &&
                       reader.Integer("select exists(select 1 from PENDINGLISTINGS)") == 0;
            },
            3600, 100)) {
        std::fprintf(stderr, "the revisions were not all answered\n");
        result = 1;
    }
    const Written answered = Measure(vfs, files);
    const int64_t size = reader.Size();
    const int64_t songs = reader.Integer("select count(*) from XFILES where IsFolder = 0 and RevisionDeleted is null");
    const int64_t uploaded = reader.Integer("select count(*) from XFILES where ServerId is not null");
    PeerShutdown();
    const Written stopped = Measure(vfs, files);

    std::string line;
    Print(line, "start_at", start.at);
    Print(line, "scan_start_at", gScanStartAt.load());
    Print(line, "scan_end_at", scanned.at);
    Print(line, "answered_at", answered.at);
    Print(line, "scan_s", scanned.at - gScanStartAt.load());
    Print(line, "answered_s", answered.at - gScanStartAt.load());
    Print(line, "db_size_at_scan_end", static_cast<double>(scannedSize));
    Print(line, "db_size", static_cast<double>(size));
    Print(line, "songs", static_cast<double>(songs));
    Print(line, "songs_with_id", static_cast<double>(uploaded));
    Print(line, "revisions", static_cast<double>(revisions));
    Print(line, "slow_read_us", gSlowReadMicroseconds.load());
    PrintBetween(line, start, scanned, "_by_scan_end");
    PrintBetween(line, start, answered, "");
    PrintBetween(line, answered, stopped, "_at_stop");
    std::printf("%s\n", line.c_str());
    return result;
}

// The press of "Download my library", as the window's Download tab makes it.
void PressDownloadMyLibrary(const std::string& location) {
    ConfigManager& config = *TheConfig;
    config.SetDownloadInProgressPurchasesOnly(false);
    config.SetDownloadInProgressIncrementalServerToken(config.GetDownloadAllIncrementalServerToken());
    config.SetDownloadInProgressLastDownloadTime(config.GetDownloadAllLastDownloadTime());
    config.SetDownloadPath(ZynUtf8String(location.c_str()));
    config.SetMusicTotalFilesToDownload(0);
    config.SetMusicFilesDownloaded(0);
    config.SetExportMusic(true);
    config.SetDownloadMusic(true);
    config.SetDownloadAllLastDownloadTime(_Port_GetCurrentTimeMs() / 1000);
    config._prefs->Flush();
    EmitSignal2(TheDownloadSignals.startDownload, false, false);
}

int RunDownload(librarytest::FaultVfs& vfs, FileWrites& files, const Paths& paths) {
    AppProcessor::SetServerOptionsFactory(nullptr);
    // No music folder: the download folder is not scanned (nor uploaded).
    TheConfig->SetMusicFilesSharing(0);
    TheConfig->SetSharedMusicFolders({});
    const std::string location = paths.home + "/Music";
    std::filesystem::create_directories(location);
    const double started = benchclock::WallSeconds();
    if (PeerStart() != 0) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    // The person presses the button once the program has started and looked at its folders.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Written pressed = Measure(vfs, files);
    PressDownloadMyLibrary(location);
    // The Download tab's end: neither the list nor the downloads run any more.
    const auto ended = [] { return !TheConfig->GetExportMusic() && !TheConfig->GetDownloadMusic(); };
    // Every song of the list counted, as downloaded (fetched or found in place) or failed.
    const auto counted = [] {
        const int total = TheConfig->GetMusicTotalFilesToDownload();
        return !TheConfig->GetExportMusic() && total > 0 &&
               TheConfig->GetMusicFilesDownloaded() + TheConfig->GetMusicFilesFailedToDownload() >= total;
    };
    WaitFor([&] { return ended() || counted(); }, 7200, 50);
    const Written last = Measure(vfs, files);
    // The end follows once the run's end is stored: at once, or after the library's write retries
    // of 5 and 10 seconds.
    const bool end = WaitFor(ended, 20, 50);
    const Written done = end ? Measure(vfs, files) : last;
    const int total = TheConfig->GetMusicTotalFilesToDownload();
    const int downloaded = TheConfig->GetMusicFilesDownloaded();
    const int failed = TheConfig->GetMusicFilesFailedToDownload();
    const int there = download_counters::GetMusicFilesAlreadyThere(*TheConfig);
    PeerShutdown();
    const Written stopped = Measure(vfs, files);

    std::string line;
    Print(line, "pressed_at", pressed.at);
    Print(line, "counted_at", last.at);
    Print(line, "start_to_press_s", pressed.at - started);
    Print(line, "press_to_counted_s", last.at - pressed.at);
    Print(line, "press_to_end_s", done.at - pressed.at);
    Print(line, "total", total);
    Print(line, "downloaded", downloaded);
    Print(line, "failed", failed);
    Print(line, "already_there", there);
    // What the Download tab then says: "Download complete" (every song downloaded, none failed).
    const bool complete = end && total > 0 && failed == 0 && downloaded >= total;
    Print(line, "ended", end ? 1 : 0);
    Print(line, "complete", complete ? 1 : 0);
    // From the press to the end, or to the last song counted when the end did not come.
    PrintBetween(line, pressed, done, "");
    PrintBetween(line, done, stopped, "_at_stop");
    std::printf("%s\n", line.c_str());
    return total > 0 && downloaded + failed >= total ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool upload = mode == "upload" && (argc == 7 || argc == 8);
    const bool download = mode == "download" && argc == 6;
    if (!upload && !download) {
        std::fprintf(stderr,
                     "usage: %s upload WORK MUSIC CONFIGXML EMAIL PASSWORD [SLOW_READ_US]\n"
                     "       %s download WORK CONFIGXML EMAIL PASSWORD\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string work = argv[2];
    const int next = upload ? 4 : 3;
    const std::string configXml = argv[next];
    const std::string email = argv[next + 1];
    const std::string password = argv[next + 2];
    if (upload && argc == 8) {
        gSlowReadMicroseconds.store(static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10)));
    }
    const Paths paths = UseHome(work, argv[0]);
    // As the program's main begins.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "");
    }
    log4cxx::helpers::LogLog::setQuietMode(true);
    // Before SQLite's first use.
    librarytest::FaultVfs vfs;
    CommitCount::Instance().Install();
    curl_global_init(CURL_GLOBAL_ALL);
    xercesc::XMLPlatformUtils::Initialize();
    int result = 1;
    {
        FileWrites files(paths.dataFolder, paths.logName, paths.preferenceFile);
        if (StartConfiguration(argv[0], configXml, email, password)) {
            result = upload ? RunUpload(vfs, files, paths, argv[3]) : RunDownload(vfs, files, paths);
        }
    }
    PeerCleanup();
    xercesc::XMLPlatformUtils::Terminate();
    curl_global_cleanup();
    return result;
}
