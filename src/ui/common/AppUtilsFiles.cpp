// The music folder, folder names and the autostart entry.
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <string>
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

bool MakeDesktopExec(const std::string& executablePath, std::string& exec) {
    exec.clear();
    // Inside the double quotes of an argument: backslash before ", `, $ and \.
    std::string quoted = "\"";
    for (const char c : executablePath) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';  // a field code otherwise
        }
    }
    quoted += '"';
    // The value itself is a string, whose own escape rule doubles every backslash.
    for (const char c : quoted) {
        if (c == '\\') {
            exec += '\\';
        }
        exec += c;
    }
    return true;
}

QString GetAutoStartFilePath() {
    std::string base;
    if (ShellFolderPath(ShellFolder::RoamingAppData, "", false, base) != 0) {
        return QString();
    }
    return QString::fromStdString(base + "/" + kAutoStartFolder + "/" + kAutoStartFile);
}

bool SetUiAutoStart(bool enable) {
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
        ZynFilePath executable = TheConfig->_executableFolder;
        executable.AppendPath(TheConfig->_executableName);
        const ZynNativePath name(executable);
        std::string exec;
        if (!name.ok() || !MakeDesktopExec(name.str(), exec)) {
            ZYN_TRACE(TRACE_ERROR, "Autostart: the program's path <%s> cannot be written into an autostart entry",
                      ZynNativePath::Display(executable).c_str());
            return false;
        }
        const std::string entry =
            "[Desktop Entry]\nType=Application\nName=Tunepost\nExec=" + exec + " " + kLoginAutostartArgument + "\n";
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
