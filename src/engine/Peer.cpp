#include "engine/Peer.h"

#include <cstdlib>

#include <openssl/crypto.h>

#include "base/PThreadUtils.h"
#include "config/ConfigManager.h"
#include "library/ITunesPrefParser.h"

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
    return TheConfig->Init(argc, argv);
}

void PeerCleanup() {
    delete TheConfig;
    TheConfig = nullptr;
    // The TLS library frees its tables by itself when the process ends.
}
