/*
 * Installs and removes the platform crash handler according to the crash-reporting preference,
 * with TheCrashHandlerHolder recording whether a handler is installed. EnableCrashHandler first
 * prepares a private per-user dump folder, then looks for the sender in the executable's folder,
 * then installs the handler. Every switch does nothing when the holder is absent.
 * ApplyStartupPreferences and SetCrashReporting require TheConfig to exist, because they
 * dereference it.
 */
#include "ui/common/CrashReporting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "platform/CrashHandler.h"
#include "ui/common/AppUtils.h"

CrashHandlerHolder* TheCrashHandlerHolder = nullptr;

namespace AppUtils {

namespace {

// $XDG_CACHE_HOME/Vantor/Tunepost/crash, each missing level made with mode 0700; empty on failure.
std::string PrepareDumpFolder() {
    // XDG_CACHE_HOME is used only when it is an absolute path. Otherwise the code falls back to
    // $HOME/.cache, and it gives up if HOME is also not absolute.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return std::string();
        }
        base = std::string(home) + "/.cache";
    }
    std::string path = base;
    // The empty first level makes the base folder itself. Because EEXIST is accepted, levels that
    // already exist pass through unchanged.
    for (const char* level : {"", "/Vantor", "/Tunepost", "/crash"}) {
        path += level;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            // errno is copied before the trace call, since that call may overwrite it.
            const int error = errno;
            ZYN_TRACE(TRACE_WARNING, "Crash reporting: cannot create %s (%s)", path.c_str(), strerror(error));
            return std::string();
        }
    }
    struct stat info;
    // lstat does not follow links, so a symbolic link at the last level fails S_ISDIR. The folder
    // must also belong to the effective user.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        ZYN_TRACE(TRACE_WARNING, "Crash reporting: %s is not a folder of this user", path.c_str());
        return std::string();
    }
    // Tightens a folder that already existed with a looser mode. The result is not checked.
    chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

const char* CrashSenderVersion() {
    // Built once and kept static, so the returned pointer stays valid. For example, "2.5" becomes
    // "2, 5 (Linux)".
    static const std::string version = [] {
        std::string text = ConfigManager::VersionText();
        std::string out;
        for (char c : text) {
            out += c == '.' ? std::string(", ") : std::string(1, c);
        }
        return out + " (Linux)";
    }();
    return version.c_str();
}

void EnableCrashHandler() {
    // This early return makes repeated calls install only once.
    if (TheCrashHandlerHolder == nullptr || TheCrashHandlerHolder->hasHandler) {
        return;
    }
    const std::string folder = PrepareDumpFolder();
    if (folder.empty()) {
        return;
    }
    std::string sender;
    // Without a configuration the sender stays empty, and the handler is still installed.
    if (TheConfig != nullptr) {
        ZynFilePath path = TheConfig->_executableFolder;
        path.AppendPath(ZynFilePath(u"crash_sender"));
        const ZynNativePath native(path);
        if (native.ok()) {
            sender = native.str();
        }
    }
    // Stores Install's result, so a failed install leaves hasHandler false and a later call tries
    // again.
    TheCrashHandlerHolder->hasHandler =
        CrashHandler::Install(CrashHandler::Settings{folder, sender, "Mobiro_Music", CrashSenderVersion()});
}

void DisableCrashHandler() {
    if (TheCrashHandlerHolder == nullptr || !TheCrashHandlerHolder->hasHandler) {
        return;
    }
    CrashHandler::Uninstall();
    TheCrashHandlerHolder->hasHandler = false;
}

bool CrashFilter(const CrashHandlerHolder* holder) {
    // handleAllExceptions is always set, so every crash is written.
    return holder == nullptr || holder->handleAllExceptions;
}

bool WriteTestMinidump() {
    if (TheCrashHandlerHolder == nullptr || !TheCrashHandlerHolder->hasHandler) {
        return false;
    }
    // True only when the platform call reports a non-empty result.
    return !CrashHandler::WriteDumpNow().empty();
}

void ApplyStartupPreferences() {
    SetUiAutoStart(TheConfig->GetEnableUiAutoStart());
    const bool enable = TheConfig->GetEnableCrashReporting();
    TheConfig->SetEnableCrashReporting(enable);
    if (enable) {
        EnableCrashHandler();
    } else {
        DisableCrashHandler();
    }
}

void SetCrashReporting(bool enable) {
    TheConfig->SetEnableCrashReporting(enable);
    if (enable) {
        EnableCrashHandler();
    } else {
        DisableCrashHandler();
    }
}

}  // namespace AppUtils
