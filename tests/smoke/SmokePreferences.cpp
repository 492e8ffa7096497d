// Writes an account's preferences for the smoke test through the configuration's own start-up and
// store: the command line (-a, -s, -m, -f) as the program takes it, then the sealed password from
// TUNEPOST_SMOKE_PASSWORD and automatic sign-in. Exit 0 when the store wrote both.
#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "config/ConfigManager.h"

int main(int argc, const char* argv[]) {
    const char* password = std::getenv("TUNEPOST_SMOKE_PASSWORD");
    if (password == nullptr || *password == '\0') {
        std::fprintf(stderr, "TUNEPOST_SMOKE_PASSWORD is not set\n");
        return 2;
    }
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    xercesc::XMLPlatformUtils::Initialize();
    TheConfig = new ConfigManager();
    if (!TheConfig->Init(argc, argv)) {
        std::fprintf(stderr, "the configuration's start-up failed\n");
        return 3;
    }
    const bool sealed = TheConfig->SetAccountSettings(ZynUtf8String(password));
    const bool autologon = TheConfig->SetAccountAutologon(1);
    TheConfig->_prefs->Flush();
    ZynUtf8String readBack;
    TheConfig->GetAccountSettings(readBack);
    const bool same = std::string(readBack.c_str()) == password;
    std::fprintf(stderr, "sealed %d, autologon %d, read back %d\n", sealed, autologon, same);
    return sealed && autologon && same ? 0 : 4;
}
