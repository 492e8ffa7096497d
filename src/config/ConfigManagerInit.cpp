// The start-up of the configuration: folders, preference store, logging, command line, config.xml,
// database folder, the music player's library file and the start banner; and the build's date.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <log4cxx/file.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "base/ZynPort.h"
#include "config/BuiltInLanguage.h"
#include "config/ConfigManager.h"
#include "config/LogFileAppender.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/ShellFolders.h"
#include "platform/UserFolders.h"

#ifndef TUNEPOST_BUILD_NUMBER
#error "the build supplies TUNEPOST_BUILD_NUMBER"
#endif
#ifndef TUNEPOST_VERSION_TEXT
#error "the build supplies TUNEPOST_VERSION_TEXT"
#endif

namespace {

// Preference key for the log level: initLogging reads it at start-up and SetTraceLevel writes it
// back as one of the names below.
const char kTraceLevel[] = "TraceLevel";
const char kAppVersion[] = "AppVersion";

// SetTraceLevel indexes this array by the level value itself, so the order here must follow the
// numeric order of TRACE_DEBUG through TRACE_ERROR, which it takes to be four consecutive values.
const char* const kTraceLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR"};

// UTF-8 of a path for log lines and the operating system's messages.
std::string Show(const ZynUtf16String& path) { return ZynNativePath::Display(path); }

// A path of the program from a name that the operating system gave.
ZynFilePath FromNative(const std::string& name) {
    // The conversion's result is not checked here; setUserFolder treats an empty returned path as
    // unusable.
    ZynFilePath path;
    ZynNativePath::ToFilePath(name, path);
    return path;
}

// Command-line and environment text (the system code page) as a path.
ZynFilePath FromCommandLine(const char* text) { return ZynFilePath(ZynUtf16String(ZynAmbientString(text))); }

// A path given on the command line, joined to the current folder when relative; as given when it is
// empty or the current folder cannot be told.
ZynFilePath AbsoluteFromCommandLine(const char* text) {
    // An empty or absolute text is returned unchanged. A relative one is joined to the current
    // folder, so "music" run from "/home/x" becomes "/home/x/music".
    if (text[0] == '\0' || text[0] == '/') {
        return FromCommandLine(text);
    }
    std::vector<char> folder(4096);
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles (4096, 8192,
    // ...) until it fits. Any other failure gives up and keeps the relative text.
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return FromCommandLine(text);
        }
        folder.resize(folder.size() * 2);
    }
    std::string joined(folder.data());
    // The root folder "/" already ends in a slash, so no second slash is added.
    if (joined.back() != '/') {
        joined += '/';
    }
    return FromCommandLine((joined + text).c_str());
}

// Any stat failure counts as "does not exist", not only a missing entry.
bool Exists(const ZynFilePath& path) {
    struct stat info;
    return _Port_FileStat(path, &info) == 0;
}

// Creates a missing folder and its parents with mode 0700. 0 or an errno value.
int CreateFolder(const ZynFilePath& folder) {
    // A path that cannot be turned into a native name fails with that conversion's error code,
    // reported like an errno value.
    const ZynNativePath name(folder);
    if (!name.ok()) {
        return name.error();
    }
    return CreatePrivateFolders(name.str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Build information
// ---------------------------------------------------------------------------------------------

const char* ConfigManager::BuildDateText() { return __DATE__; }
const char* ConfigManager::BuildTimeText() { return __TIME__; }
int ConfigManager::BuildNumber() { return TUNEPOST_BUILD_NUMBER; }
const char* ConfigManager::VersionText() { return TUNEPOST_VERSION_TEXT; }

// A value of 0 means "not parsed yet", so a successful parse is cached and done only once.
int64_t ConfigManager::GetBuildTime() {
    if (_buildTime != 0) {
        return _buildTime;
    }
    const int64_t buildTime = BuildTimeFromText(BuildDateText(), BuildTimeText());
    _buildTime = buildTime;  // 0 when the text did not parse: parsed again next time
    return buildTime;
}

// Reads the compiler's __DATE__ text ("Mmm dd yyyy") and __TIME__ text ("hh:mm:ss") as a local
// time in seconds since the epoch. Any text it cannot read gives 0.
int64_t ConfigManager::BuildTimeFromText(const char* dateText, const char* timeText) {
    if (dateText == nullptr || timeText == nullptr) {
        return 0;
    }
    const std::string date(dateText);
    const std::string time(timeText);

    // The first prefix that matches, compared without case, gives the month index, so each prefix
    // must be unique among the twelve names: "ja" cannot take June, and "mar" and "may" need three
    // letters. For example, "Feb" matches "f" and gives month 1.
    static const char* const kMonthPrefixes[] = {"ja", "f", "mar", "ap", "may", "jun", "jul", "au", "s", "o", "n", "d"};
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (strncasecmp(date.c_str(), kMonthPrefixes[i], std::strlen(kMonthPrefixes[i])) == 0) {
            month = i;
            break;
        }
    }
    if (month < 0) {
        return 0;
    }

    // A day below 10 is padded with a space, so "Mar  7" has two spaces before the day.
    // find_first_not_of skips them, and the day is read up to the next space.
    size_t position = date.find(' ');
    if (position == std::string::npos) {
        return 0;
    }
    position = date.find_first_not_of(' ', position);
    if (position == std::string::npos) {
        return 0;
    }
    const size_t dayEnd = date.find(' ', position);
    if (dayEnd == std::string::npos) {
        return 0;
    }
    const int day = std::atoi(date.substr(position, dayEnd - position).c_str());
    position = date.find_first_not_of(' ', dayEnd);
    const int year = position == std::string::npos ? 0 : std::atoi(date.c_str() + position);
    // A year outside 2010 to 2030, or a day outside 1 to 31, is taken as unreadable and gives 0.
    if (year < 2010 || year > 2030 || day < 1 || day > 31) {
        return 0;
    }

    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    // Fields that sscanf cannot read stay 0, so a bad time text gives midnight of the parsed day.
    std::sscanf(time.c_str(), "%d:%d:%d", &hours, &minutes, &seconds);

    struct tm fields;
    std::memset(&fields, 0, sizeof(fields));  // tm_isdst 0: standard time
    fields.tm_year = year - 1900;
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hours;
    fields.tm_min = minutes;
    fields.tm_sec = seconds;
    // mktime reads the fields as local time. Its -1 failure value is returned as it is, and since
    // -1 is not 0, GetBuildTime caches it.
    return static_cast<int64_t>(mktime(&fields));
}

// ---------------------------------------------------------------------------------------------
// Init
// ---------------------------------------------------------------------------------------------

bool ConfigManager::Init(int argc, const char* argv[]) {
    // Init runs once. Later calls return the first result, including a failure, without redoing
    // any step.
    if (_initialised) {
        return _initResult;
    }
    _initialised = true;
    // The result stays false until the last step, so every early return leaves a failure recorded.
    _initResult = false;

    // Until the log exists, what the start-up logs (the preference store's findings among it) is
    // held and written once the log is set up, or to standard error when there is no log file.
    TraceHoldLines();
    // Each return path flushes the held lines. An early return does it through the destructor, to
    // standard error, and Release makes sure this happens only once.
    struct HeldLinesRelease {
        bool released = false;
        void Release(bool toStandardError) {
            if (!released) {
                released = true;
                TraceReleaseHeldLines(toStandardError);
            }
        }
        ~HeldLinesRelease() { Release(true); }
    } heldLines;

    // With argc 0 the executable path is not set here, and Init fails at the next check unless the
    // folder and name are already filled.
    if (argc != 0) {
        // The running executable as the system knows it, so a start by bare name through PATH
        // finds the program's own folder too.
        const std::string executable = ExecutablePath(argv != nullptr ? argv[0] : nullptr);
        // An empty result means the executable could not be found, and it is passed on as null,
        // which setExecutablePath rejects.
        if (!setExecutablePath(executable.empty() ? nullptr : executable.c_str())) {
            return false;
        }
    }
    if (_executableFolder.isEmpty() || _executableName.isEmpty()) {
        return false;
    }

    SetScanAddedCount(0);
    SetScanFailureCount(0);

    // The result is not checked. On failure the user folder stays as it was, and setLogFiles and
    // setDatabaseFolder then report their own errors when it is empty.
    setUserFolder();
    // By default config.xml is looked for next to the executable.
    _applicationFolder = _executableFolder;

    // Asserts "_prefs == NULL" and registers the preference defaults.
    InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>());
    _proxyQueryHook.Install(this);

    // The service's pauses and caps start afresh at every start.
    ResetRunTimeValues();

    // The preference store must be installed first, because initLogging reads the level from it.
    // Held lines go to the log when setLogFiles succeeds and to standard error when it fails.
    heldLines.Release(!setLogFiles());

    // This default is set before parseCommandLine so that "-f" can replace it.
    _configFile = _applicationFolder;
    _configFile.AppendPath(ZynUtf16String(u"config.xml"));

    // The order matters: the command line sets "-f", "-w" and "-db" before config.xml is loaded
    // and before the database folder is chosen. The results of the three following steps are not
    // checked, so Init still succeeds when they fail.
    parseCommandLine(argc, argv);
    loadConfigXml();
    setDatabaseFolder();
    setITunesLibraryFile();

    // The running build's version text is written on every start.
    _prefs->SetString(kAppVersion, ZynUtf8String(VersionText()));

    loadProxySettings();

    ZYN_TRACE(TRACE_INFO, "************* Tunepost process is starting up ************");
    ZYN_TRACE(TRACE_INFO, "Executable: %s  -  Build Number: %d Date: %s Time: %s", Show(_executableName).c_str(),
              BuildNumber(), BuildDateText(), BuildTimeText());
    ZYN_TRACE(TRACE_DEBUG, "UserFolder=<%s>  -  DatabaseFolder=<%s>  -  TraceFolder=<%s>", Show(_userFolder).c_str(),
              Show(_databaseFolder).c_str(), Show(_traceFolder).c_str());

    _initResult = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

bool ConfigManager::setExecutablePath(const char* path) {
    // Null means the executable is unknown, and Init then fails.
    if (path == nullptr) {
        return false;
    }
    const ZynFilePath fullPath = FromCommandLine(path);
    ZynFilePath folder;
    ZynFilePath fileName;
    if (!ZynPathUtils::SplitPath(fullPath, &folder, &fileName)) {
        return false;
    }
    _executableFolder = folder;
    // The name without its extension is the base of the log file names, for example "app.bin"
    // becomes "app" and the log becomes "app.log".
    _executableName = removeExtension(fileName);
    return true;
}

ZynFilePath ConfigManager::removeExtension(const ZynFilePath& name) {
    const std::u16string units = name.str();
    // Only the text after the last dot is removed, so "a.b.c" gives "a.b". A name that starts with
    // its only dot, such as ".x", gives an empty name, and a name with no dot is returned
    // unchanged.
    const size_t dot = units.rfind(u'.');
    if (dot == std::u16string::npos) {
        return name;
    }
    return ZynFilePath(units.substr(0, dot));
}

bool ConfigManager::setUserFolder() {
    std::string folder;
    // A non-zero result is an errno value, printed with strerror together with the expected place
    // under the user data home.
    const int error = ShellFolderPath(ShellFolder::LocalAppData, "Vantor/Tunepost", true, folder);
    if (error != 0) {
        // Logging is not set up yet: the trace folder follows the user folder.
        std::fprintf(stderr, "Tunepost: no user folder <%s/Vantor/Tunepost>: %s\n", UserDataHome().c_str(),
                     std::strerror(error));
        return false;
    }
    const ZynFilePath path = FromNative(folder);
    // An empty path means the name the system gave could not be turned into a program path.
    if (path.isEmpty()) {
        std::fprintf(stderr, "Tunepost: the user folder %s cannot be used\n", folder.c_str());
        return false;
    }
    _userFolder = path;
    return true;
}

bool ConfigManager::setLogFiles() {
    // Logs live in the user folder. With executable name "app", the current log is "app.log" and
    // the rolling pattern is "app.%i.log".
    _traceFolder = _userFolder;
    _logFile = _traceFolder;
    _logFile.AppendPath(_executableName + ZynUtf16String(u".log"));
    _logFilePattern = _traceFolder;
    _logFilePattern.AppendPath(_executableName + ZynUtf16String(u".%i.log"));

    // Exists always fails on an empty path, so the empty check comes inside it and ends here
    // instead of trying to create the folder.
    if (!Exists(_traceFolder)) {
        if (_traceFolder.isEmpty()) {
            std::fprintf(stderr, "Tunepost: no log file without a user folder\n");
            return false;
        }
        const int error = CreateFolder(_traceFolder);
        if (error != 0) {
            std::fprintf(stderr, "Tunepost: no log file, the trace folder <%s> cannot be created: %s\n",
                         Show(_traceFolder).c_str(), std::strerror(error));
            return false;
        }
    }
    // initLogging always returns true, so this returns false only when the trace folder is missing
    // and cannot be created.
    return initLogging();
}

bool ConfigManager::initLogging() {
    ZynUtf8String level;
    _prefs->GetString(kTraceLevel, level);
    static const char* const kPrefixes[] = {"ERR", "WAR", "INF", "DEB"};
    static const int kLevels[] = {TRACE_ERROR, TRACE_WARNING, TRACE_INFO, TRACE_DEBUG};
    bool recognised = false;
    // The first three letters decide, compared without case: "warning", "Warn" and "WAR" all give
    // TRACE_WARNING.
    if (level.length() >= 3) {
        for (int i = 0; i < 4; ++i) {
            if (strncasecmp(level.c_str(), kPrefixes[i], 3) == 0) {
                _traceLevel = kLevels[i];
                recognised = true;
                break;
            }
        }
    }
    // An unknown or too short value falls back to INFO, and SetTraceLevel writes "INFO" back into
    // the preference.
    if (!recognised) {
        _traceLevel = TRACE_INFO;
        SetTraceLevel(TRACE_INFO);
    }

    try {
        ZynFilePath custom = _userFolder;
        custom.AppendPath(ZynUtf16String(u"config.log"));
        // A config.log file in the user folder, when present, configures logging in place of the
        // built-in file appender.
        if (!_userFolder.isEmpty() && Exists(custom)) {
            log4cxx::PropertyConfigurator::configure(log4cxx::File(Show(custom)));
        } else {
            InstallLogFileAppender(Show(_logFile), Show(_logFilePattern));
        }
    } catch (const std::exception& e) {
        // A configuration failure is only printed. Start-up goes on and setLogFiles still reports
        // success.
        std::fprintf(stderr, "Tunepost: the log could not be set up: %s\n", e.what());
    }

    // The chosen level is applied after configuration, whichever of the two ways was used.
    SetLoggerLevel(_traceLevel);
    return true;
}

void ConfigManager::SetTraceLevel(int level) {
    // Values outside TRACE_DEBUG to TRACE_ERROR are ignored and change nothing.
    if (level < TRACE_DEBUG || level > TRACE_ERROR) {
        return;
    }
    _traceLevel = level;
    // Before the preference store exists only the in-memory level and the logger change.
    if (_prefs) {
        _prefs->SetString(kTraceLevel, ZynUtf8String(kTraceLevelNames[level]));
    }
    SetLoggerLevel(level);
}

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

void displayUsageAndAbort(const char* message) {
    // With a null message, which "-h" passes, nothing is printed, and the process still ends with
    // status -1, seen as 255 on POSIX systems.
    if (message != nullptr) {
        // The person who started it reads the error on the terminal; the log, which a copy already
        // running may share, gets one line.
        ZYN_TRACE(TRACE_WARNING, "This start of the program ends: its command line has an error (%s)", message);
        std::printf("\nCommand line error: %s\n", message);
    }
    std::fflush(stdout);
    std::exit(-1);
}

void ConfigManager::parseCommandLine(int argc, const char* argv[]) {
    bool accountGiven = false;
    // argv[0] is the executable and is skipped, and null entries are passed over.
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const std::string_view option(argv[i]);
        // The option's value: the next argument, or the usage exit with the message.
        auto value = [&](const char* missing) -> const char* {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                displayUsageAndAbort(missing);
            }
            return argv[++i];
        };

        if (option == "-f") {
            const char* file = value("Missing Config File Name");
            // The config file keeps the text as given, which is opened relative to the current
            // folder. The command-line copy is made absolute when it is parsed.
            _configFile = FromCommandLine(file);
            _commandLineConfigFile = AbsoluteFromCommandLine(file);
        } else if (option == "-db") {
            const char* folder = value("Missing Database Folder");
            _databaseFolder = FromCommandLine(folder);
            _commandLineDatabaseFolder = AbsoluteFromCommandLine(folder);
        } else if (option == "-w") {
            _writeConfigAndExit = true;
        } else if (option == "-v") {
            std::printf("\nVersion: %d (config module built %s %s)\n\n", BuildNumber(), BuildDateText(),
                        BuildTimeText());
            std::fflush(stdout);
            std::exit(0);
        } else if (option == "-h") {
            displayUsageAndAbort(nullptr);
        } else if (option == "-a") {
            // The autologon is decided after the loop, so "-a" works in any order with the other
            // options.
            SetUsername(ZynUtf8String(value("Missing Account Name")));
            accountGiven = true;
        } else if (option == "-s") {
            const std::string folders(value("Need to specify shared Music folder(s) seperated with -s option"));
            std::vector<ZynFilePath> paths;
            size_t start = 0;
            // Pieces are split at ':'. For "/m1::/m2:" the result is "/m1" and "/m2". When the
            // last piece ends at the text's end, start becomes size+1 and the loop stops.
            while (start <= folders.size()) {
                size_t end = folders.find(':', start);
                if (end == std::string::npos) {
                    end = folders.size();
                }
                if (end > start) {  // empty pieces are skipped
                    paths.push_back(ZynFilePath(ZynUtf8String(folders.substr(start, end - start))));
                }
                start = end + 1;
            }
            // "-s" sets music sharing to 0 and turns off playlist sharing before storing the
            // folder list.
            SetMusicFilesSharing(0);
            SetPlaylistsSharing(false);
            SetSharedMusicFolders(paths);
        } else if (option == "-m") {
            _machineIdentifier = ZynUtf8String(value("Missing Machine Identifier"));
        }
        // Anything else is skipped.
    }

    if (accountGiven) {
        ZynUtf8String username;
        ZynUtf8String accessToken;
        GetUsername(username);
        GetCurrentAccessToken(accessToken);
        // The autologon is turned on only when a stored access token exists as well as the given
        // name.
        if (!username.isEmpty() && !accessToken.isEmpty()) {
            SetAccountAutologon(1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// config.xml, database folder, the music player's library
// ---------------------------------------------------------------------------------------------

bool ConfigManager::loadConfigXml() {
    // Load gives 0 when the file is not found, 1 when it is loaded, and any other value on an
    // error. With "-w" a missing file is expected, so no warning is logged.
    const int result = _configXml.Load(_configFile);
    if (result == 0) {
        if (!_writeConfigAndExit) {
            ZYN_TRACE(TRACE_WARNING, "Config file %s not found", Show(_configFile).c_str());
        }
    } else if (result != 1) {
        ZYN_TRACE(TRACE_ERROR, "Error loading config file %s", Show(_configFile).c_str());
    } else if (_configXml.UiConfig.Language.empty() && !_writeConfigAndExit) {
        ZYN_TRACE(TRACE_WARNING, "Config file %s lists no languages; English is used", Show(_configFile).c_str());
    }

    // With "-w" the process writes the file and ends, with status 0 on success and -1 on failure,
    // so Init never returns.
    if (_writeConfigAndExit) {
        // A written file names at least the language that serves without one.
        if (_configXml.UiConfig.Language.empty()) {
            _configXml.UiConfig.Language.push_back(BuiltInEnglish());
        }
        if (!_configXml.Save(_configFile)) {
            ZYN_TRACE(TRACE_ERROR, "Error writing config file %s", Show(_configFile).c_str());
            // The user asked for the file on the command line: say so where they look.
            std::fprintf(stderr, "\nCommand line error: Error writing config file %s\n", Show(_configFile).c_str());
            std::fflush(stderr);
            std::exit(-1);
        }
        ZYN_TRACE(TRACE_WARNING, "Config <%s> file succesfuly (re-)created. Review before re-starting!!",
                  Show(_configFile).c_str());
        std::exit(0);
    }
    return true;
}

bool ConfigManager::setDatabaseFolder() {
    // A folder given with "-db" is kept; otherwise the user folder serves.
    if (!_databaseFolder.isEmpty()) {
        ZYN_TRACE(TRACE_DEBUG, "Database Folder is set explicitly: <%s>", Show(_databaseFolder).c_str());
    } else {
        _databaseFolder = _userFolder;
    }
    if (!Exists(_databaseFolder)) {
        // An empty folder is reported as ENOENT without trying to create it.
        const int error = _databaseFolder.isEmpty() ? ENOENT : CreateFolder(_databaseFolder);
        if (error != 0) {
            ZYN_TRACE(TRACE_ERROR, "The database folder <%s> cannot be created: %s", Show(_databaseFolder).c_str(),
                      std::strerror(error));
            return false;
        }
    }
    return true;
}

namespace {

// This parser is one for the whole process, shared by every ConfigManager. It is empty until
// SetPlayerPreferencesParser sets it, and the lookup below then skips to the music folder.
ConfigManager::PlayerPreferencesParser& PlayerPreferencesParserSlot() {
    static ConfigManager::PlayerPreferencesParser parser;
    return parser;
}

}  // namespace

void ConfigManager::SetPlayerPreferencesParser(PlayerPreferencesParser parser) {
    PlayerPreferencesParserSlot() = std::move(parser);
}

bool ConfigManager::setITunesLibraryFile() {
    std::string folder;
    // The first source is the player's preferences file under the roaming data folder, read by the
    // parser that was set.
    if (ShellFolderPath(ShellFolder::RoamingAppData, "Apple Computer/iTunes", false, folder) == 0) {
        const ZynFilePath preferencesFile = FromNative(folder) + ZynUtf16String(u"/iTunesPrefs.xml");
        TRACE_ASSERT(_iTunesLibraryFile.isEmpty());
        const PlayerPreferencesParser& parser = PlayerPreferencesParserSlot();
        // With no parser, or a parser that fails, the library path is cleared so any partial
        // output is dropped.
        if (!parser || !parser(preferencesFile, _iTunesLibraryFile)) {
            TRACE_ASSERT(_iTunesLibraryFile.isEmpty());
            _iTunesLibraryFile.clear();
        }
        ZYN_TRACE(TRACE_DEBUG, "Result from pref parsing: iTunes Library file %s", Show(_iTunesLibraryFile).c_str());
    }

    if (_iTunesLibraryFile.isEmpty()) {
        // The second source is a fixed library file name in the music folder's player subfolder,
        // tried only when the first source gave nothing.
        const int error = ShellFolderPath(ShellFolder::MyMusic, "iTunes", false, folder);
        if (error == ENOENT) {
            // The usual case on Linux: no Apple music library was ever copied here.
            ZYN_TRACE(TRACE_INFO, "No Apple music library: the music folder has no iTunes folder");
        } else if (error != 0) {
            ZYN_TRACE(TRACE_ERROR, "SHGetFolderPath failed on MYMUSIC/iTunes %ld", static_cast<long>(error));
        } else {
            _iTunesLibraryFile = FromNative(folder) + ZynUtf16String(u"/iTunes Music Library.xml");
        }
    }

    // The path is stored even when it is empty.
    SetITunesLibraryPath(ZynUtf8String(_iTunesLibraryFile));
    if (!_iTunesLibraryFile.isEmpty()) {  // none is said above, in words
        ZYN_TRACE(TRACE_INFO, "iTunes Library file %s", Show(_iTunesLibraryFile).c_str());
    }
    return true;
}
