// The music folder, folder names and the autostart entry.
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "platform/AtomicFileWriter.h"
#include "platform/ShellFolders.h"
#include "ui/common/AppUtils.h"

namespace AppUtils {

namespace {

constexpr int kSourceFolders = 0;
constexpr int kSourceMyMusic = 4;
constexpr char kAutoStartFolder[] = "autostart";
constexpr char kAutoStartFile[] = "Tunepost.desktop";

// An absolute path of the program as the system names it, for the autostart command; false with an
// error line when there is none. `what` names the path in that line.
bool AutoStartPath(const ZynFilePath& path, const char* what, std::string& name) {
    const ZynNativePath native(path);
    if (!native.ok() || native.str().empty() || native.str()[0] != '/') {
        ZYN_TRACE(TRACE_ERROR, "Autostart: the %s <%s> is not an absolute path; no autostart entry is written", what,
                  ZynNativePath::Display(path).c_str());
        return false;
    }
    name = native.str();
    return true;
}

// The command of the autostart entry: the running program with the configuration file and the
// database folder it was started with, and the log-in argument. False, with an error line, when
// the program is not known as an executable file: an entry that starts nothing is never written.
bool AutoStartCommand(std::vector<std::string>& arguments) {
    std::string program;
    if (TheConfig->_executableFolder.isEmpty() || TheConfig->_executableName.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "Autostart: the program's own path is not known; no autostart entry is written");
        return false;
    }
    ZynFilePath executable = TheConfig->_executableFolder;
    executable.AppendPath(TheConfig->_executableName);
    if (!AutoStartPath(executable, "program", program)) {
        return false;
    }
    struct stat info;
    if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(program.c_str(), X_OK) != 0) {
        ZYN_TRACE(TRACE_ERROR, "Autostart: the program <%s> is not an executable file; no autostart entry is written",
                  program.c_str());
        return false;
    }
    arguments = {program};
    const std::pair<const char*, const ZynFilePath*> options[] = {{"-f", &TheConfig->_commandLineConfigFile},
                                                                  {"-db", &TheConfig->_commandLineDatabaseFolder}};
    for (const auto& [option, path] : options) {
        if (path->isEmpty()) {
            continue;
        }
        std::string name;
        if (!AutoStartPath(*path, option[1] == 'f' ? "configuration file" : "database folder", name)) {
            return false;
        }
        arguments.push_back(option);
        arguments.push_back(name);
    }
    arguments.push_back(kLoginAutostartArgument);
    return true;
}

}  // namespace

bool GetMyMusicFolder(QString& path) {
    const QString folder = QString::fromStdString(UserMusicFolder());
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        path = folder;
        return true;
    }
    path.clear();
    return false;
}

QString GetFolderDisplayName(const QString& path) {
    QString name = path.section(QLatin1Char('/'), -1);
    if (name.isEmpty() && path.size() > 1) {
        name = path.chopped(1).section(QLatin1Char('/'), -1);
    }
    return name.isEmpty() ? path : name;
}

void ResolveMyMusicFolderSource() {
    if (TheConfig->GetMusicFilesSharing() != kSourceMyMusic) {
        return;
    }
    TheConfig->SetMusicFilesSharing(kSourceFolders);
    TheConfig->SetSharedMusicFolders({TheConfig->GetMyMusicFolder()});
}

bool MakeDesktopExec(const std::vector<std::string>& arguments, std::string& exec) {
    exec.clear();
    std::string line;
    for (const std::string& argument : arguments) {
        // An argument holding a blank or a character that a shell would read is quoted; inside the
        // double quotes ", `, $ and \ take a backslash.
        const bool quoted = argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
        std::string text = quoted ? "\"" : "";
        for (const char c : argument) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                return false;
            }
            if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                text += '\\';
            }
            text += c;
            if (c == '%') {
                text += '%';  // a field code otherwise, quoted or not
            }
        }
        if (quoted) {
            text += '"';
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += text;
    }
    // The value itself is a string, whose own escape rule doubles every backslash.
    for (const char c : line) {
        if (c == '\\') {
            exec += '\\';
        }
        exec += c;
    }
    return !arguments.empty();
}

QString GetAutoStartFilePath() {
    std::string base;
    if (ShellFolderPath(ShellFolder::RoamingAppData, "", false, base) != 0) {
        return QString();
    }
    return QString::fromStdString(base + "/" + kAutoStartFolder + "/" + kAutoStartFile);
}

bool SetUiAutoStart(bool enable) {
    // The entry's text first: when it cannot be made, nothing is created and an entry already
    // there stays as it is.
    std::string entry;
    if (enable) {
        std::vector<std::string> arguments;
        if (!AutoStartCommand(arguments)) {
            return false;
        }
        std::string exec;
        if (!MakeDesktopExec(arguments, exec)) {
            ZYN_TRACE(TRACE_ERROR,
                      "Autostart: a path of the command holds a control character; no autostart entry "
                      "is written");
            return false;
        }
        entry = "[Desktop Entry]\nType=Application\nName=Tunepost\nExec=" + exec + "\n";
    }

    std::string folder;
    const int folderError = ShellFolderPath(ShellFolder::RoamingAppData, kAutoStartFolder, enable, folder);
    if (folderError != 0 && !(folderError == ENOENT && !enable)) {
        ZYN_TRACE(TRACE_ERROR,
                  "RegOpenKeyEx failed with error %ld for key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                  static_cast<long>(folderError));
        return false;
    }

    int error = 0;
    if (enable) {
        error = WriteFileAtomically(folder + "/" + kAutoStartFile, entry, 0600);
    } else if (folderError == 0 && unlink((folder + "/" + kAutoStartFile).c_str()) != 0 && errno != ENOENT) {
        // An entry that is not there is switched off already.
        error = errno;
    }
    if (error != 0) {
        ZYN_TRACE(TRACE_ERROR, "RegSetValueExW or failed RegDeleteKey with error %ld", static_cast<long>(error));
        return false;
    }
    TheConfig->SetEnableUiAutoStart(enable);
    return true;
}

bool DeleteDatabaseFiles() {
    static const char* const kNames[] = {"ClientContent.db", "ClientDatabase.db", "ServerDatabase.db",
                                         "ServerAlbumArtDatabase.db"};
    // With each file its rollback journal, and its write-ahead log and index: a log left behind
    // would be replayed into the next file of that name, bringing the old rows back.
    static const char* const kCompanions[] = {"", "-journal", "-wal", "-shm"};
    bool removed = true;
    for (const char* name : kNames) {
        for (const char* companion : kCompanions) {
            ZynFilePath path = TheConfig->_databaseFolder;
            path.AppendPath(ZynFilePath(ZynUtf8String(std::string(name) + companion)));
            const ZynNativePath native(path);
            if (!native.ok() || (unlink(native.c_str()) != 0 && errno != ENOENT)) {
                const int error = native.ok() ? errno : native.error();
                ZYN_TRACE(TRACE_WARNING, "Could not delete database file %s: error %d",
                          ZynNativePath::Display(path).c_str(), error);
                removed = false;
            }
        }
    }
    return removed;
}

}  // namespace AppUtils
