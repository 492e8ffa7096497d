/*
 * Checks a config key against an expected SHA-1 digest: the key is hashed with OpenSSL, written as
 * lower-case hex and compared in constant time.
 */
#include "config/ConfigKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

bool IsDigestText(std::string_view text) {
    // 40 hexadecimal digits are the 20 bytes of a SHA-1 digest.
    if (text.size() != 40) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Sha1Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1) {
        // An empty result can never match, because ConfigKeyAccepted only compares against a
        // 40-digit digest.
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digestLength * 2);
    for (unsigned int i = 0; i < digestLength; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

bool ConfigKeyAccepted(std::string_view key, std::string_view expectedDigest) {
    if (key.empty() || !IsDigestText(expectedDigest)) {
        return false;
    }
    const std::string digest = Sha1Hex(key);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return digest.size() == expectedDigest.size() &&
           CRYPTO_memcmp(digest.data(), expectedDigest.data(), digest.size()) == 0;
}
