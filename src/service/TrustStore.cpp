/*
 * Builds one X509_STORE from libcurl's default CA bundle and folder plus the certificates of the
 * trusted CA file, and caches it with the file name and content it was made from, all under one
 * mutex. Acquire rebuilds only when there is no store or the name or content differs, and always
 * returns the cached store with an extra reference for the caller. StoresMade counts only the
 * builds that succeeded.
 */
#include "service/TrustStore.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <mutex>

#include "base/Trace.h"
#include "base/ZynPort.h"

namespace TrustStore {

namespace {

std::mutex gMutex;
// The store last made and what it was made from; it holds a reference of its own.
X509_STORE* gStore = nullptr;
// Both are compared on every Acquire, so editing the file under the same path also makes a new
// store.
std::string gCaFile;
std::string gCaPem;
int gStoresMade = 0;

// A missing or unreadable file gives an empty string, which MakeStore then refuses for a named
// file.
std::string ReadPem(const std::string& path) {
    std::string pem;
    FILE* file = _Port_fopen(ZynFilePath(ZynUtf8String(path.c_str())), ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file != nullptr) {
        char buffer[8192];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
            pem.append(buffer, count);
        }
        fclose(file);
    }
    return pem;
}

// Adds every certificate of the PEM text; the number added (one already there counts).
int AddCertificates(X509_STORE* store, const std::string& pem) {
    int added = 0;
    // The loop ends at the first block that does not parse as a certificate; a null BIO adds
    // nothing and gives 0.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (bio != nullptr) {
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (certificate == nullptr) {
            break;
        }
        // The store takes a reference of its own, so the parsed copy is freed below either way.
        if (X509_STORE_add_cert(store, certificate) == 1 ||
            ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
            ++added;
        }
        X509_free(certificate);
    }
    BIO_free(bio);
    // The last failed read leaves an end-of-input error on the queue; clearing it keeps it from
    // being taken for a later failure.
    ERR_clear_error();
    return added;
}

// The system's bundle and folder as libcurl reads them by default, with libcurl's verification
// flags, then the trusted CA file's certificates.
X509_STORE* MakeStore(const std::string& caFile, const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    const char* bundle = curl != nullptr ? curl->cainfo : nullptr;
    const char* folder = curl != nullptr ? curl->capath : nullptr;
    // When libcurl names neither a bundle nor a folder, OpenSSL's own default locations are
    // loaded.
    if (bundle == nullptr && folder == nullptr) {
        X509_STORE_set_default_paths(store);
    }
    if (bundle != nullptr && X509_STORE_load_file(store, bundle) != 1) {
        ZYN_TRACE(TRACE_WARNING, "The system's CA bundle %s cannot be read", bundle);
    }
    if (folder != nullptr && X509_STORE_load_path(store, folder) != 1) {
        ZYN_TRACE(TRACE_WARNING, "The system's CA folder %s cannot be read", folder);
    }
    ERR_clear_error();
    // Partial chain lets any certificate in the store end a chain; trusted first prefers store
    // certificates over ones the peer sent.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    // An empty file name skips this step; a named file giving zero certificates frees the store
    // and yields null.
    if (!caFile.empty() && AddCertificates(store, pem) == 0) {
        ZYN_TRACE(TRACE_ERROR, "Trusted CA file %s gives no certificate; the connection is refused", caFile.c_str());
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

}  // namespace

X509_STORE* Acquire(const std::string& trustedCaFile) {
    // The file is read before the lock, so disk reads never block another thread's Acquire.
    const std::string pem = trustedCaFile.empty() ? std::string() : ReadPem(trustedCaFile);
    std::lock_guard<std::mutex> lock(gMutex);
    if (gStore == nullptr || gCaFile != trustedCaFile || gCaPem != pem) {
        X509_STORE* store = MakeStore(trustedCaFile, pem);
        // On failure the previous cached store stays in place.
        if (store == nullptr) {
            return nullptr;
        }
        ++gStoresMade;
        // Only the cache's own reference is given back; connections that took earlier references
        // keep the old store alive.
        if (gStore != nullptr) {
            X509_STORE_free(gStore);
        }
        gStore = store;
        gCaFile = trustedCaFile;
        gCaPem = pem;
    }
    X509_STORE_up_ref(gStore);
    return gStore;
}

int StoresMade() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gStoresMade;
}

}  // namespace TrustStore
