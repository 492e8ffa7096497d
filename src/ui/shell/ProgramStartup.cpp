#include "ui/shell/ProgramStartup.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <curl/curlver.h>

#include "base/Trace.h"
#include "config/ConfigManager.h"

namespace ProgramStartup {

bool EndsBeforeUserInterface(int argc, const char* const argv[]) {
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view option(argv[i]);
        if (option == "-v" || option == "-h" || option == "-w") {
            return true;
        }
        if (option == "-f" || option == "-db" || option == "-a" || option == "-s" || option == "-m") {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                return true;  // the missing value ends it with the usage
            }
            ++i;
        }
    }
    return false;
}

namespace {

void LogQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    int level = TRACE_ERROR;
    switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            level = TRACE_DEBUG;
            break;
        case QtWarningMsg:
            level = TRACE_WARNING;
            break;
        default:
            break;
    }
    ZYN_TRACE(level, "Qt: %s", message.toUtf8().constData());
}

}  // namespace

void RouteQtMessagesToLog() { qInstallMessageHandler(&LogQtMessage); }

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

std::string ExpectedCurlPrefix() { return std::string("libcurl/") + LIBCURL_VERSION + " "; }

bool CheckCurlVersion(const char* versionText) {
    const std::string prefix = ExpectedCurlPrefix();
    if (versionText == nullptr || std::strncmp(versionText, prefix.c_str(), prefix.size()) != 0) {
        ZYN_TRACE(TRACE_ERROR, "cURL version is invalid");
        TRACE_ASSERT(false);
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "version %s\n", versionText);
    return true;
}

void StoreMachineIdentifier(const AppUtils::MachineIdentifierSources& sources) {
    // A usable adapter wins over -m; -m wins over the identifier derived from the machine id.
    QString identifier;
    if (AppUtils::GetAdapterMachineIdentifier(identifier, sources)) {
        TheConfig->_machineIdentifier = ZynUtf8String(identifier.toUtf8().constData());
        return;
    }
    if (!TheConfig->_machineIdentifier.isEmpty()) {
        ZYN_TRACE(TRACE_INFO, "No usable network adapter: the machine identifier given with -m stays in force");
        return;
    }
    if (AppUtils::GetSystemMachineIdentifier(identifier, sources)) {
        TheConfig->_machineIdentifier = ZynUtf8String(identifier.toUtf8().constData());
        return;
    }
    ZYN_TRACE(TRACE_ERROR, "Failed to get machine identifier, using old one");
}

void StoreComputerNameAndMusicFolder() {
    QString name;
    if (AppUtils::GetComputerPrettyName(name)) {
        TheConfig->SetComputerPrettyName(ZynUtf8String(name.toUtf8().constData()));
    } else {
        ZYN_TRACE(TRACE_ERROR, "Could not retrieve system pretty name");
    }
    QString music;
    if (AppUtils::GetMyMusicFolder(music)) {
        TheConfig->SetMyMusicFolder(ZynFilePath(ZynUtf8String(music.toUtf8().constData())));
    }
}

void RunTeardown(const TeardownActions& actions) {
    bool ended = true;
    if (!actions.stopPeerThread()) {
        ZYN_TRACE(TRACE_ERROR, "Shutdown: the peer thread did not end in time");
        ended = false;
    }
    if (!actions.stopSession()) {
        ZYN_TRACE(TRACE_ERROR, "Shutdown: the sign-in session did not end in time");
        ended = false;
    }
    if (!ended) {
        // What still runs uses the configuration, the database and the process's globals: none of
        // them may go under it, neither here nor in the destructors that run at exit.
        ZYN_TRACE(TRACE_ERROR, "Shutdown: the program ends at once, without its teardown");
        actions.endAtOnce();
        return;
    }
    actions.stopBackgroundWork();
    actions.destroyMainWindow();
    actions.destroyStatusSingletons();
    actions.terminateXml();
    actions.cleanupConfiguration();
    actions.removeProxyResolver();
    actions.removeCrashHandler();
    actions.cleanupCurl();
    actions.destroyTranslator();
    actions.destroyApplication();
}

}  // namespace ProgramStartup
