// Protects secrets (passwords, tokens) for the current user: AES-256-GCM with a 32-byte key that
// is created once per user in $XDG_DATA_HOME/Vantor/Tunepost/secret.key (mode 0600, in a 0700
// folder). A key file that others may read or write, or that belongs to another user, is refused.
//
// Blob layout: version byte (1), 12-byte nonce, ciphertext (as long as the secret), 16-byte tag.
// There is no built-in key and no clear-text fallback: without a usable key file both operations
// fail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SecretProtector {
public:
    static constexpr unsigned char kBlobVersion = 1;
    static constexpr size_t kKeySize = 32;
    static constexpr size_t kNonceSize = 12;
    static constexpr size_t kTagSize = 16;

    // The protector whose key lives in the file at this path; nothing is touched until the first
    // call.
    explicit SecretProtector(std::string keyPath);

    // $XDG_DATA_HOME/Vantor/Tunepost/secret.key (~/.local/share when the variable is unset);
    // empty when the user's home folder is unknown.
    static std::string DefaultKeyPath();

    const std::string& KeyPath() const { return _keyPath; }

    // Encrypts the bytes into a new blob, creating the key file when there is none. On failure
    // returns false with an errno-style code (EACCES for a refused key file, EIO for a failure of
    // the cipher) and leaves the blob empty.
    bool Protect(const unsigned char* data, size_t size, std::vector<unsigned char>& blob, int& error) const;

    // Decrypts a blob made by Protect with this user's key. A blob of another version, another key
    // or with any byte changed fails (EBADMSG, or EINVAL for a malformed blob); so does a missing
    // key file (ENOENT), which is not created here. The output is empty on failure.
    bool Unprotect(const unsigned char* blob, size_t size, std::vector<unsigned char>& data, int& error) const;

private:
    int LoadKey(unsigned char* key, bool create) const;
    int ReadKeyFile(unsigned char* key) const;
    int CreateKeyFile() const;

    std::string _keyPath;
};
