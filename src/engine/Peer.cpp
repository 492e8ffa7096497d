#include "engine/Peer.h"

#include <FreeImage.h>

#include <cstdlib>

#include <openssl/crypto.h>

#include "base/GlobalSignals.h"
#include "base/PThreadUtils.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "engine/AppProcessor.h"
#include "library/database/DatabaseStop.h"
#include "library/importers/ITunesPrefParser.h"
#include "library/tags/MediaFileParser.h"

AppProcessor* TheAppProcessor = nullptr;

namespace {

// The picture library's one message handler: the album-art decoder running on this thread (if
// any) learns that its decode went wrong, and the message is logged.
void FreeImageMessage(FREE_IMAGE_FORMAT format, const char* message) {
    NoteAlbumArtDecoderMessage();
    zynFreeImageErrorHandler(static_cast<int>(format), message);
}

}  // namespace

void zynFreeImageErrorHandler(int format, const char* message) {
    const char* text = message != nullptr ? message : "";
    if (format == FIF_UNKNOWN) {
        ZYN_TRACE(TRACE_ERROR, "Processing error for unknown image format: %s", text);
        return;
    }
    const char* name = FreeImage_GetFormatFromFIF(static_cast<FREE_IMAGE_FORMAT>(format));
    ZYN_TRACE(TRACE_ERROR, "Processing error for %s image format: %s", name != nullptr ? name : "?", text);
}

bool PeerInit(int argc, const char* argv[]) {
    std::srand(static_cast<unsigned>(PThreadMonotonicMilliseconds()));

    // The TLS library locks its shared state itself; only its tables are loaded here.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);

    ConfigManager::SetPlayerPreferencesParser([](const ZynFilePath& preferencesFile, ZynFilePath& libraryFile) {
        ITunesPrefParser parser;
        return parser.ScanAndGetITunesLibraryFilePath(preferencesFile, libraryFile);
    });
    TheConfig = new ConfigManager();
    const bool result = TheConfig->Init(argc, argv);

    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(FreeImageMessage);
    return result;
}

int PeerStart() {
    ZYN_TRACE(TRACE_INFO, "%s", "PeerStart()");
    PThreadMutexLock lock(ThePeerMutex);
    if (TheAppProcessor != nullptr) {
        // A sign-in again while the program runs starts it again: the normal course.
        ZYN_TRACE(TRACE_INFO, "%s", "The App processor is already running.");
        return 0;
    }
    TRACE_ASSERT(TheConfig != NULL);
    if (TheConfig == nullptr) {
        return -1;
    }
    auto* app = new AppProcessor();
    if (!app->Initialize()) {
        ZYN_TRACE(TRACE_ERROR, "%s", ">>>>>>> App processor FAILED TO INITIALIZE <<<<<<");
        // Initialize has stopped whatever of the tree it had started.
        delete app;
        return -1;
    }
    if (!app->Startup()) {
        ZYN_TRACE(TRACE_ERROR, "%s", ">>>>>>> App processor FAILED TO START UP <<<<<<");
        // Startup has shut the tree down and waited for it.
        delete app;
        return -1;
    }
    TheAppProcessor = app;
    ZYN_TRACE(TRACE_INFO, "%s", ">>>>>>> App processor started up <<<<<<");
    PThreadMutexLock callbackLock(ThePeerCallbackMutex);
    if (PeerCallbackInterface* callback = PeerGetCallbackLocked(); callback != nullptr) {
        callback->Started();
        app->MarkStarted();
    } else {
        ZYN_TRACE(TRACE_DEBUG, "%s", "PeerCallback is NULL");
    }
    return 0;
}

void PeerShutdown() {
    ZYN_TRACE(TRACE_INFO, "%s", "PeerShutdown()");
    PThreadMutexLock lock(ThePeerMutex);
    if (TheAppProcessor == nullptr) {
        // A stop before the engine started (not signed in yet, or the sign-in refused): nothing to stop.
        ZYN_TRACE(TRACE_INFO, "%s", "The engine was not started: it has nothing to stop");
        return;
    }
    ZYN_TRACE(TRACE_INFO, "%s", "Starting App processor shutdown...");
    TheAppProcessor->Shutdown();
    ZYN_TRACE(TRACE_INFO, "%s", "Waiting for App processor shutdown completion...");
    TheAppProcessor->WaitShutdownCompletion();
    ZYN_TRACE(TRACE_INFO, "%s", "App processor shutdown completed");
    delete TheAppProcessor;
    TheAppProcessor = nullptr;
}

void PeerStopWaiting() { StopEveryDatabaseWait(); }

void PeerCleanup() {
    FreeImage_DeInitialise();
    delete TheConfig;
    TheConfig = nullptr;
    // The TLS library frees its tables by itself when the process ends.
}
