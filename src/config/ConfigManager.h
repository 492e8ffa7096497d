// The process-wide configuration object, reached through TheConfig: the per-user preferences with
// an accessor pair per named preference, the run-time values that the service's answers set, and
// (with the start-up) the folders, logging, config.xml and proxy settings.
//
// Preference accessors: an int, 64-bit or bool getter returns the value (the stored one, else the
// default); a text or list getter fills its output. Setters write through at once and return true
// when the store wrote the value; after a batch of sets callers call _prefs->Flush(). The counts
// the program makes again from the library whenever it needs them are the exception: those of the
// counter refresh at every pass (MusicEstimationStatus, MusicFileUnscannedEstimate,
// MusicCollectionStatus) and the upload counts at every song's end (MusicFilesUploaded,
// MusicFilesWithErrors, counted afresh when the library opens). The store may hold their change
// back until its next other write, a Flush, its end or at most 30 seconds (the program's store
// writes them by itself then, also at rest), and reads through TheConfig see it at once; so an
// upload does not rewrite and sync the preference file for every song. Only the
// three counters (MusicFilesUploaded, MusicFilesWithErrors, CurrentBatchRevision) take a lock of
// their own, the counters mutex; a get followed by a set is two separate steps for every key.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ZynString.h"
#include "config/ConfigXml.h"
#include "config/LanguageSpec.h"
#include "config/ProxyQueryHook.h"
#include "config/ProxySettings.h"
#include "config/ServerAnswers.h"
#include "config/UserPreferences.h"

class ConfigManager {
public:
    // ---------------------------------------------------------------------------------------
    // Construction
    // ---------------------------------------------------------------------------------------

    // Sets the initial values; touches neither the preference store nor the file system.
    ConfigManager();
    // Deletes the preference store first, then everything else.
    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Hands the configuration its preference store (owned from now on) and registers the built-in
    // preference defaults on it. Start-up calls it once with the user's store; tests pass a store
    // of their own.
    void InstallPreferenceStore(std::unique_ptr<UserPreferences> prefs);

    // ---------------------------------------------------------------------------------------
    // Preferences: music source, upload selection and scanning
    // ---------------------------------------------------------------------------------------

    // The music source (MusicSharingType): -1 not chosen (default), 0 selected folders, 1 no upload
    // source, 2 the iTunes library, 3 the Windows Media Player library, 4 the My Music folder.
    int GetMusicFilesSharing();
    bool SetMusicFilesSharing(int value);
    void GetSharedMusicFolders(std::vector<ZynFilePath>& value);
    bool SetSharedMusicFolders(const std::vector<ZynFilePath>& value);
    // The music folders (roots, folders below them, folders of a player library's tracks) that were
    // mount points at the last good scan: one that is no longer a mount point is a disk that is not
    // plugged in, and its files are kept.
    void GetMusicFolderMountPoints(std::vector<ZynFilePath>& value);
    bool SetMusicFolderMountPoints(const std::vector<ZynFilePath>& value);
    // Stored as a list of one path; the getter gives the first element, or an empty path.
    void GetMyMusicFolder(ZynFilePath& value);
    ZynFilePath GetMyMusicFolder();
    bool SetMyMusicFolder(const ZynFilePath& value);
    bool GetFilterOutPodcasts();
    bool SetFilterOutPodcasts(bool value);
    bool SetPlaylistsSharing(bool value);  // default true
    bool GetPlaylistFiltering();
    bool SetPlaylistFiltering(bool value);
    void GetSelectedPlaylists(std::vector<ZynFilePath>& value);
    bool SetSelectedPlaylists(const std::vector<ZynFilePath>& value);
    void GetParsedPlaylistNames(std::vector<ZynFilePath>& value);
    bool SetParsedPlaylistNames(const std::vector<ZynFilePath>& value);
    void GetParsedPlaylistExternalIds(std::vector<ZynFilePath>& value);
    bool SetParsedPlaylistExternalIds(const std::vector<ZynFilePath>& value);
    // Track counts, stored as a list of decimal texts; a text that is not a number reads as 0.
    void GetParsedPlaylistCounts(std::vector<int>& value);
    bool SetParsedPlaylistCounts(const std::vector<int>& value);
    // The three parsed-playlist lists as one: the import writes them while the user interface reads
    // them, and each side sees all three of one import (parsed-playlists mutex).
    void GetParsedPlaylists(std::vector<ZynFilePath>& names, std::vector<ZynFilePath>& ids, std::vector<int>& counts);
    bool SetParsedPlaylists(const std::vector<ZynFilePath>& names, const std::vector<ZynFilePath>& ids,
                            const std::vector<int>& counts);
    bool GetManualSync();
    bool SetManualSync(bool value);
    bool GetFirstScanComplete();
    bool SetFirstScanComplete(bool value);
    int GetLastUploadTime();
    bool SetLastUploadTime(int value);
    void GetITunesLibraryPath(ZynUtf8String& value);
    ZynUtf8String GetITunesLibraryPath();
    bool SetITunesLibraryPath(const ZynUtf8String& value);
    void GetITunesMusicFolderPath(ZynUtf8String& value);
    bool SetITunesMusicFolderPath(const ZynUtf8String& value);

    // ---------------------------------------------------------------------------------------
    // Preferences: upload counters and estimates
    // ---------------------------------------------------------------------------------------

    int GetMusicFilesUploaded();  // counters mutex
    bool SetMusicFilesUploaded(int value);
    int GetMusicFilesWithErrors();  // counters mutex
    bool SetMusicFilesWithErrors(int value);
    int GetCurrentBatchRevision();  // counters mutex
    bool SetCurrentBatchRevision(int value);
    int GetMusicEstimationStatus();
    bool SetMusicEstimationStatus(int value);
    int GetMusicFileUnscannedEstimate();
    bool SetMusicFileUnscannedEstimate(int value);
    bool SetMusicCollectionStatus(int value);

    // ---------------------------------------------------------------------------------------
    // Preferences: download state
    // ---------------------------------------------------------------------------------------

    bool GetExportMusic();
    bool SetExportMusic(bool value);
    bool GetDownloadMusic();
    bool SetDownloadMusic(bool value);
    // A cancelled download run whose list the library database refused to clear: the list is
    // cleared when the engine next starts its transfers.
    bool GetDownloadListToClear();
    bool SetDownloadListToClear(bool value);
    // A person's choices on the upload (one a line) that the library database had not stored when
    // the engine stopped: tried again when the engine next starts its transfers.
    void GetChoicesWaiting(ZynUtf8String& value);
    bool SetChoicesWaiting(const ZynUtf8String& value);
    void GetDownloadPath(ZynUtf8String& value);
    bool SetDownloadPath(const ZynUtf8String& value);
    // The download counters (these four and MusicFilesAlreadyThere) are counts too: the run's list
    // makes them again after every track or cut of found tracks, and the store may hold them back
    // as it holds the counts above; the run's end writes them (its end is a write of its own).
    int GetMusicTotalFilesToDownload();
    bool SetMusicTotalFilesToDownload(int value);
    int GetMusicFilesDownloaded();
    bool SetMusicFilesDownloaded(int value);
    int GetMusicFilesFailedToDownload();
    bool SetMusicFilesFailedToDownload(int value);
    bool SetDownloadFullFileBytesRemaining(int64_t value);
    int64_t GetDownloadPurchasedIncrementalServerToken();
    bool SetDownloadPurchasedIncrementalServerToken(int64_t value);
    int64_t GetDownloadAllIncrementalServerToken();
    bool SetDownloadAllIncrementalServerToken(int64_t value);
    int64_t GetDownloadPurchasedLastDownloadTime();
    bool SetDownloadPurchasedLastDownloadTime(int64_t value);
    int64_t GetDownloadAllLastDownloadTime();
    bool SetDownloadAllLastDownloadTime(int64_t value);
    bool GetDownloadInProgressPurchasesOnly();
    bool SetDownloadInProgressPurchasesOnly(bool value);
    // Whether the export run in progress is incremental (recorded when the run starts, so that a
    // restart resumes the same kind of export).
    bool GetDownloadInProgressIncremental();
    bool SetDownloadInProgressIncremental(bool value);
    int64_t GetDownloadInProgressIncrementalServerToken();
    bool SetDownloadInProgressIncrementalServerToken(int64_t value);
    int64_t GetDownloadInProgressLastDownloadTime();
    bool SetDownloadInProgressLastDownloadTime(int64_t value);
    int GetDownloadAllLocation();
    bool SetDownloadAllLocation(int value);
    void GetDownloadAllLastPath(ZynUtf8String& value);
    bool SetDownloadAllLastPath(const ZynUtf8String& value);
    int GetDownloadPurchasedLocation();
    bool SetDownloadPurchasedLocation(int value);
    void GetDownloadPurchasedLastPath(ZynUtf8String& value);
    bool SetDownloadPurchasedLastPath(const ZynUtf8String& value);
    bool GetDownloadPurchasedAuto();
    bool SetDownloadPurchasedAuto(bool value);
    // Seconds for which the service paused downloads; above 0 means paused.
    int GetPauseDownloadTimeout();
    bool SetPauseDownloadTimeout(int value);

    // ---------------------------------------------------------------------------------------
    // Preferences: account and sign-in (the secure texts hold credentials)
    // ---------------------------------------------------------------------------------------

    void GetUsername(ZynUtf8String& value);
    bool SetUsername(const ZynUtf8String& value);
    void GetAccountSettings(ZynUtf8String& value);  // the password
    bool SetAccountSettings(const ZynUtf8String& value);
    void GetCurrentSID(ZynUtf8String& value);
    bool SetCurrentSID(const ZynUtf8String& value);
    bool SetCurrentLSID(const ZynUtf8String& value);
    void GetCurrentAUTH(ZynUtf8String& value);
    bool SetCurrentAUTH(const ZynUtf8String& value);
    void GetCurrentAccessToken(ZynUtf8String& value);
    bool SetCurrentAccessToken(const ZynUtf8String& value);
    void GetCurrentRefreshToken(ZynUtf8String& value);
    bool SetCurrentRefreshToken(const ZynUtf8String& value);
    int GetAccountAutologon();  // 1: sign in automatically at start
    bool SetAccountAutologon(int value);
    // The stored name, or _machineIdentifier when the stored name is empty.
    void GetComputerPrettyName(ZynUtf8String& value);
    bool SetComputerPrettyName(const ZynUtf8String& value);
    // False, the output unchanged, when nothing (or the empty text) is stored.
    bool GetARPAddress(std::string& value);
    bool SetARPAddress(const char* value);

    // ---------------------------------------------------------------------------------------
    // Preferences: application
    // ---------------------------------------------------------------------------------------

    bool GetEnableCrashReporting();  // default true
    bool SetEnableCrashReporting(bool value);
    bool GetEnableUiAutoStart();  // default true
    bool SetEnableUiAutoStart(bool value);
    // Values other than 0 come from the updater; this program only ever clears it (stores 0).
    int GetRestartPurpose();
    bool SetRestartPurpose();
    bool GetRestartingForUpdate();
    bool SetRestartingForUpdate(bool value);
    bool GetCommunicationProblems();
    bool SetCommunicationProblems(bool value);
    int GetUserAllowedBandwidthKbps();  // default 2147483647: no user limit
    bool SetUserAllowedBandwidthKbps(int value);
    int GetUserAllowedDownloadBandwidthKbps();  // default 2147483647

    // ---------------------------------------------------------------------------------------
    // Preferences: network (the manual proxy's own keys go with the proxy settings)
    // ---------------------------------------------------------------------------------------

    bool GetNetworkProxyEnabled();
    bool SetNetworkProxyEnabled(bool value);
    void GetNetworkProxyUsername(ZynUtf8String& value);
    bool SetNetworkProxyUsername(const ZynUtf8String& value);
    void GetNetworkProxyPassword(ZynUtf8String& value);
    bool SetNetworkProxyPassword(const ZynUtf8String& value);

    // ---------------------------------------------------------------------------------------
    // Manual proxy settings (the Network...Proxy... keys) and interface languages
    // ---------------------------------------------------------------------------------------

    // Fills _proxySettings from the proxy preferences of the stored type. Settings that are
    // incomplete for their type become "no proxy" and give false; the store is not changed.
    // Start-up calls it once.
    bool loadProxySettings();
    // Writes _proxySettings to the proxy preferences of its type; the keys of the other type stay.
    // On a failed write, or for a type other than 3 and 4, writes NetworkProxyType 0 and returns
    // false.
    bool SaveProxySettings();

    // The language of config.xml's list whose IsoCode equals the code ignoring case, else the
    // first whose IsoCode starts with the code's first two characters; null for an empty or
    // one-character code and when nothing matches. An empty list logs a warning.
    const LanguageSpec* GetMatchingLanguage(const std::string& code) const;
    // The language of the LanguageISOCode preference ("en" when empty), else the built-in English.
    // Never null.
    const LanguageSpec* GetConfigLanguage();
    // Stores the IsoCode of the matching language (the list's spelling) in LanguageISOCode and
    // returns the store's result; with no match stores the empty text and returns false.
    bool SetConfigLanguage(const std::string& code);

    // ---------------------------------------------------------------------------------------
    // Run-time service values (ConfigManagerRuntime.cpp): what the service's policy and
    // client-state answers set, when the network came back, and the current scan's counts. They
    // live only while the process runs. Each accessor holds its value's mutex for the one read or
    // write and never two mutexes at once, so a get followed by a set is two separate steps.
    // ---------------------------------------------------------------------------------------

    // What start-up resets at every start: the scan counts, both pauses (the download pause is the
    // PauseDownloadTimeout preference) and both policy caps (10000 and 20000 kbps).
    void ResetRunTimeValues();

    // The current scan's counts (scan-counters mutex).
    void SetScanAddedCount(int value);
    int GetScanFailureCount();
    void SetScanFailureCount(int value);

    // Why the library database cannot be opened, in words; empty while it is open or not yet tried
    // (run-state mutex). The troubleshooting tool shows it.
    std::string GetLibraryOpenProblem();
    // `cause` sorts the problem as the window says it (a StatusSignals::ChoiceFailure: another
    // program holds the file, its disk is full, it is read-only, or something else).
    void SetLibraryOpenProblem(const std::string& problem, int32_t cause = kLibraryOpenOtherCause);
    int32_t GetLibraryOpenCause();
    static constexpr int32_t kLibraryOpenOtherCause = 3;
    // Whether the last read of the player's library (by the import or by the quick count) failed:
    // the library's playlists kept in the preferences are then those of the read before
    // (run-state mutex). The scan results and the playlist chooser say so.
    bool GetPlayerLibraryUnreadable();
    void SetPlayerLibraryUnreadable(bool unreadable);
    // The folder whose full disk holds the downloads back; empty while none does (run-state mutex).
    // The Download tab shows it.
    std::string GetDownloadDiskFullFolder();
    void SetDownloadDiskFullFolder(const std::string& folder);
    // Why that folder holds the downloads back (run-state mutex): its disk is full, it cannot be
    // written (read-only, or no permission), or it cannot be reached (gone, or its disk unplugged).
    // DOWNLOAD_NOTE_REFUSED: the data folder refuses the note a finished download needs before it
    // goes into the download folder (the folder named is the data folder).
    enum DownloadFolderProblem {
        DOWNLOAD_FOLDER_FULL = 0,
        DOWNLOAD_FOLDER_READ_ONLY = 1,
        DOWNLOAD_FOLDER_MISSING = 2,
        DOWNLOAD_NOTE_REFUSED = 3
    };
    DownloadFolderProblem GetDownloadFolderProblem();
    void SetDownloadFolderProblem(DownloadFolderProblem problem);
    // Downloaded files the start-up repair had to leave under their hidden pending names, which the
    // Download tab names (run-state mutex; for this run of the program).
    std::vector<std::string> GetDownloadsLeftHidden();
    void AddDownloadLeftHidden(const std::string& path);

    // Seconds for which the service paused uploads; above 0 means paused (run-state mutex).
    int GetPauseUploadTimeout();
    bool SetPauseUploadTimeout(int seconds);
    // When the network last became reachable, seconds since 1970 (run-state mutex).
    int GetNetworkReachableTime();
    bool SetNetworkReachableTime(int time);

    // The service's bandwidth caps in kbps, 10000 and 20000 until a policy sets them
    // (server-state mutex).
    int GetPolicyUploadBandwidthKbps();
    bool SetPolicyUploadBandwidthKbps(int kbps);
    int GetPolicyDownloadBandwidthKbps();
    bool SetPolicyDownloadBandwidthKbps(int kbps);
    // The rate of one upload (download) thread: the smallest of config.xml's maximum, the policy
    // cap and the user's cap, divided by config.xml's thread count. Read afresh at every call.
    unsigned int GetUploadBandwidthKbpsPerThread();
    unsigned int GetDownloadBandwidthKbpsPerThread();
    // The computation behind both: every term compared as an unsigned 32-bit value, so a negative
    // cap (a user cap of -1) never limits; a thread count below 1 counts as 1.
    static unsigned int BandwidthKbpsPerThread(uint32_t configuredKbps, int policyKbps, int userKbps, uint32_t threads);

    // The account's limits and counts from the client-state answer (server-state mutex). The
    // counts are 64-bit, as the service sends them.
    int64_t GetLockerTrackLimit();
    bool SetLockerTrackLimit(int64_t value);
    // The largest track the service accepts, in MiB (1000 until the service says otherwise), and
    // the same in bytes, computed in 64 bits.
    int GetTrackSizeLimitInMb();
    bool SetTrackSizeLimitInMb(int value);
    int64_t GetTrackSizeLimitInBytes();
    int64_t GetUserSongsInLocker();
    bool SetUserSongsInLocker(int64_t value);
    int64_t GetUserPurchasedTracksSince();
    bool SetUserPurchasedTracksSince(int64_t value);
    int64_t GetTotalTrackCount();
    bool SetTotalTrackCount(int64_t value);

    // Stores a client-state answer: each value it carries; without a total track count the total
    // becomes the songs in the online library. Readers see the whole answer or none of it.
    void StoreClientState(const ClientStateAnswer& answer);
    // The limits used when the client-state request failed: locker track limit 20000, songs in
    // the library and total both MusicFilesUploaded, purchased tracks since 0, track size 1000 MiB.
    void SetDefaultClientLimits();

    // Applies the policy's bandwidth caps: a cap that is present, above 0 and different from the
    // current one replaces it, with an information line. The sign-in session applies only these.
    void ApplyPolicyBandwidthCaps(const ServerPolicy& policy);
    // Applies a policy that came with a reply to the engine: abort sets both pauses to 60 seconds
    // and nothing else; otherwise the caps, then, when a pause flag is present, the pauses:
    // retry_in_minutes x 60 seconds (clamped to 0 .. INT_MAX) for each direction whose flag is
    // true, 0 for the other. The outcome tells the caller to report the abort or to wait.
    ServerPolicyOutcome ApplyServerPolicy(const ServerPolicy& policy);
    // retry_in_minutes as seconds: absent or negative gives 0, a product beyond INT_MAX gives INT_MAX.
    static int PolicyPauseSeconds(const std::optional<int32_t>& retryInMinutes);

    // ---------------------------------------------------------------------------------------
    // Start-up (ConfigManagerInit.cpp)
    // ---------------------------------------------------------------------------------------

    // The whole start-up: executable folder and name, user folder, preference store, logging,
    // command line, config.xml, database folder, the music player's library file, the stored
    // version, proxy settings and the start banner. False when the executable's folder or name
    // cannot be determined; later calls return the first call's result without doing anything.
    // The command line may end the process (-v, -h, -w, a missing option value).
    bool Init(int argc, const char* argv[]);
    // Applies a log level (0 DEBUG .. 3 ERROR) and stores its name in TraceLevel; other values do
    // nothing.
    void SetTraceLevel(int level);
    // Seconds since 1970 of the build's date and time (local time); 0 when they do not parse.
    int64_t GetBuildTime();
    // The same for a date text such as "Jun  2 2012" and a time text such as "00:04:35".
    static int64_t BuildTimeFromText(const char* dateText, const char* timeText);
    // The build's date and time texts, its number and the program's version text.
    static const char* BuildDateText();
    static const char* BuildTimeText();
    static int BuildNumber();
    static const char* VersionText();

    // Reads the music player's preferences file and gives the library file it names: true with a
    // non-empty path, false with an empty one. The media library supplies it (PeerInit installs it
    // before the configuration starts); without one, start-up takes the preferences as unreadable.
    using PlayerPreferencesParser = std::function<bool(const ZynFilePath& preferencesFile, ZynFilePath& libraryFile)>;
    static void SetPlayerPreferencesParser(PlayerPreferencesParser parser);

    // ---------------------------------------------------------------------------------------
    // Member data
    // ---------------------------------------------------------------------------------------

    // The contents of config.xml: the built-in defaults until start-up merges the file in
    // (_configXml.Load), read-only afterwards. Other subsystems read ServerConfig directly.
    ConfigXml _configXml;

    // The preference store (owned).
    std::unique_ptr<UserPreferences> _prefs;

    // Run-time values. The scan counters are guarded by the scan-counters mutex, the upload pause
    // and network reachable time by the run-state mutex, the service's limits and caps by the
    // server-state mutex. The client limits are 64-bit, as the service sends them.  The
    // limit-exceeded flag is written by the engine and read elsewhere without a lock.
    // Set at every file a scan examines: no lock.
    std::atomic<int> _scanAddedCount = 0;
    std::atomic<int> _scanFailureCount = 0;
    std::atomic<bool> _trackLimitExceeded{false};
    int _pauseUploadTimeout = 0;    // seconds
    int _networkReachableTime = 0;  // seconds since 1970
    std::string _libraryOpenProblem;
    int32_t _libraryOpenCause = kLibraryOpenOtherCause;
    bool _playerLibraryUnreadable = false;
    std::string _downloadDiskFullFolder;
    DownloadFolderProblem _downloadFolderProblem = DOWNLOAD_FOLDER_FULL;
    std::vector<std::string> _downloadsLeftHidden;
    std::mutex _parsedPlaylistsMutex;
    std::recursive_mutex _countersMutex;
    std::recursive_mutex _runStateMutex;
    std::recursive_mutex _serverStateMutex;
    int64_t _lockerTrackLimit = 0;
    int _trackSizeLimitInMb = 1000;
    int _policyUploadBandwidthKbps = 10000;
    int _policyDownloadBandwidthKbps = 20000;
    int64_t _userSongsInLocker = 0;
    int64_t _userPurchasedTracksSince = 0;
    int64_t _totalTrackCount = 0;
    bool _transcodeM4a = true;  // never changed after construction

    // The machine identifier: set by -m, then replaced by the one the application computes.
    ZynUtf8String _machineIdentifier;

    // The manual proxy settings: no proxy until loadProxySettings; afterwards assigned only by the
    // proxy page (GUI thread, no lock), which then calls SaveProxySettings.
    ProxySettings _proxySettings;

    // Start-up results. Set by Init and unchanged afterwards, so they are read without a lock.
    int64_t _buildTime = 0;            // cache of GetBuildTime; 0 until computed
    bool _initialised = false;         // set by the first Init
    bool _initResult = false;          // what the first Init returned
    ZynFilePath _executableFolder;     // folder of the running executable
    ZynFilePath _executableName;       // its file name without the extension; names the log files
    ZynFilePath _userFolder;           // $XDG_DATA_HOME/Vantor/Tunepost
    ZynFilePath _applicationFolder;    // the executable folder; holds config.xml
    ZynFilePath _traceFolder;          // folder of the log files (the user folder)
    ZynFilePath _logFile;              // <trace folder>/<executable name>.log
    ZynFilePath _logFilePattern;       // <trace folder>/<executable name>.%i.log
    int _traceLevel = 1;               // 0 TRACE_DEBUG .. 3 TRACE_ERROR
    ZynFilePath _configFile;           // config.xml in the application folder, or -f
    bool _writeConfigAndExit = false;  // -w
    ZynFilePath _databaseFolder;       // the user folder, or -db
    ZynFilePath _iTunesLibraryFile;    // the music player's library file found at start-up
    // The -f and -db values made absolute against the folder the program was started in (as given
    // when that folder cannot be told); empty when the option was not given. The autostart entry
    // starts the program with them again.
    ZynFilePath _commandLineConfigFile;
    ZynFilePath _commandLineDatabaseFolder;

protected:
    // Start-up steps, in the order Init runs them.
    bool setExecutablePath(const char* path);
    bool setUserFolder();
    bool setLogFiles();
    bool initLogging();
    void parseCommandLine(int argc, const char* argv[]);
    bool loadConfigXml();
    bool setDatabaseFolder();
    bool setITunesLibraryFile();
    // The name up to (not including) its last "."; a name without "." stays whole.
    static ZynFilePath removeExtension(const ZynFilePath& name);

private:
    // Answers the socket utilities' proxy question while this object has its preference store.
    ProxyQueryHook _proxyQueryHook;

    // Registers the built-in defaults of the preferences that have one.
    void registerPreferenceDefaults();
};

// The one configuration object; valid from the core's start to its end, null outside.
extern ConfigManager* TheConfig;

// The command-line error exit: with a message, logs "\nCommand line error: %s\n" at ERROR and prints
// the same text to standard output; then ends the process with exit code -1 (255).
[[noreturn]] void displayUsageAndAbort(const char* message);
