/*
 * Seals and opens byte blobs with AES-256-GCM under a per-user key that is read from a file on
 * each call and wiped when the call ends. Protect creates the key file when it is missing;
 * Unprotect never does, so opening without a key reports ENOENT. A blob is a version byte, a
 * random nonce, the ciphertext and the tag, and the version byte is authenticated too. A key file
 * is used only if it is a regular file owned by the effective user, has no group or other
 * permissions, and holds exactly kKeySize bytes.
 */
#include "platform/SecretProtector.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "platform/AtomicFileWriter.h"
#include "platform/UserFolders.h"

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Wipes the key bytes when the holder goes out of scope.
class KeyBuffer {
public:
    KeyBuffer() = default;
    // OPENSSL_cleanse is used so the wipe of the key bytes, done on every return path, is not
    // optimised away.
    ~KeyBuffer() { OPENSSL_cleanse(_bytes, sizeof _bytes); }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    unsigned char* data() { return _bytes; }

private:
    unsigned char _bytes[SecretProtector::kKeySize] = {};
};

// Returns 0 once size bytes are read, the errno of a failed read, or EINVAL when the file ends
// early; an EINTR is retried.
int ReadExactly(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t count = read(fd, buffer + done, size - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return EINVAL;
        }
        done += static_cast<size_t>(count);
    }
    return 0;
}

}  // namespace

SecretProtector::SecretProtector(std::string keyPath) : _keyPath(std::move(keyPath)) {}

std::string SecretProtector::DefaultKeyPath() {
    std::string home = UserDataHome();
    if (home.empty()) {
        return std::string();
    }
    return home + "/Vantor/Tunepost/secret.key";
}

int SecretProtector::ReadKeyFile(unsigned char* key) const {
    int fd = open(_keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, which is reported as EACCES
        // like any other refused file.
        if (error == ELOOP) {
            ZYN_TRACE(TRACE_ERROR, "Secret key file %s is a symbolic link; refused", _keyPath.c_str());
            return EACCES;
        }
        return error;
    }
    struct stat info;
    // The checks use fstat on the descriptor already open, so they apply to the very file that is
    // then read.
    int error = fstat(fd, &info) == 0 ? 0 : errno;
    if (error == 0) {
        if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            ZYN_TRACE(TRACE_ERROR, "Secret key file %s is not a private file of this user (mode %o, owner %u); refused",
                      _keyPath.c_str(), static_cast<unsigned>(info.st_mode & 07777),
                      static_cast<unsigned>(info.st_uid));
            error = EACCES;
        } else if (info.st_size != static_cast<off_t>(kKeySize)) {
            ZYN_TRACE(TRACE_ERROR, "Secret key file %s has %s instead of %zu; refused", _keyPath.c_str(),
                      StringUtils::CountOf(static_cast<long long>(info.st_size), "byte", "bytes").c_str(), kKeySize);
            error = EINVAL;
        } else {
            error = ReadExactly(fd, key, kKeySize);
        }
    }
    close(fd);
    return error;
}

int SecretProtector::CreateKeyFile() const {
    const std::string folder = FolderOfPath(_keyPath);
    int error = CreatePrivateFolders(folder);
    if (error != 0) {
        return error;
    }
    KeyBuffer key;
    if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) {
        return EIO;
    }
    // Another process never sees a partly written key, and the first key to arrive wins: a key
    // file that appeared meanwhile is the one both use.
    error = WriteFileAtomically(_keyPath, std::string_view(reinterpret_cast<const char*>(key.data()), kKeySize), 0600,
                                AtomicWrite::kNoReplace);
    // EEXIST means another key file arrived first. It counts as success because LoadKey then reads
    // whichever file is in place.
    return error == EEXIST ? 0 : error;
}

int SecretProtector::LoadKey(unsigned char* key, bool create) const {
    if (_keyPath.empty()) {
        return ENOENT;
    }
    int error = ReadKeyFile(key);
    // Only a missing file is created, and only when asked; a refused or malformed key file is
    // never replaced.
    if (error == ENOENT && create) {
        error = CreateKeyFile();
        if (error == 0) {
            error = ReadKeyFile(key);
        }
    }
    return error;
}

bool SecretProtector::Protect(const unsigned char* data, size_t size, std::vector<unsigned char>& blob,
                              int& error) const {
    blob.clear();
    KeyBuffer key;
    error = LoadKey(key.data(), true);
    if (error != 0) {
        return false;
    }
    // Sealing 5 bytes gives a blob of 1 + kNonceSize + 5 + kTagSize bytes, with the tag right
    // after the ciphertext.
    std::vector<unsigned char> out(1 + kNonceSize + size + kTagSize);
    out[0] = kBlobVersion;
    unsigned char* nonce = out.data() + 1;
    unsigned char* cipherText = nonce + kNonceSize;
    unsigned char* tag = cipherText + size;
    // error is preset to EIO so that any failing step below, including an input too large for an
    // int length, returns EIO.
    error = EIO;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1 || size > 0x7fffffff) {
        return false;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The first update has a null output, so the version byte is fed in as additional
    // authenticated data. Empty data skips the second update. For GCM the final call adds no bytes
    // before the tag is fetched.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, out.data(), 1) != 1 ||  // the version byte
        (size > 0 && EVP_EncryptUpdate(context.get(), cipherText, &length, data, static_cast<int>(size)) != 1) ||
        EVP_EncryptFinal_ex(context.get(), cipherText + size, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
        return false;
    }
    error = 0;
    blob = std::move(out);
    return true;
}

bool SecretProtector::Unprotect(const unsigned char* blob, size_t size, std::vector<unsigned char>& data,
                                int& error) const {
    data.clear();
    // The smallest valid blob holds the version byte, the nonce and the tag with an empty
    // ciphertext. A wrong version byte is refused before the key is loaded.
    if (blob == nullptr || size < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion || size > 0x7fffffff) {
        error = EINVAL;
        return false;
    }
    KeyBuffer key;
    error = LoadKey(key.data(), false);
    if (error != 0) {
        return false;
    }
    const unsigned char* nonce = blob + 1;
    const unsigned char* cipherText = nonce + kNonceSize;
    size_t cipherSize = size - 1 - kNonceSize - kTagSize;
    unsigned char tag[kTagSize];
    std::copy(cipherText + cipherSize, cipherText + cipherSize + kTagSize, tag);

    // One spare byte keeps out.data() a real buffer for the final call even when cipherSize is 0;
    // the spare byte is cut off at the end.
    std::vector<unsigned char> out(cipherSize + 1);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    error = EIO;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length, blob, 1) != 1 ||
        (cipherSize > 0 &&
         EVP_DecryptUpdate(context.get(), out.data(), &length, cipherText, static_cast<int>(cipherSize)) != 1) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    // The final call checks the tag, so a wrong key or any altered byte, the version byte
    // included, fails here with EBADMSG instead of EIO.
    if (EVP_DecryptFinal_ex(context.get(), out.data() + cipherSize, &length) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        error = EBADMSG;
        return false;
    }
    out.resize(cipherSize);
    error = 0;
    data = std::move(out);
    return true;
}
