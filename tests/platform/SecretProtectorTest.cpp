/*
 * Checks SecretProtector, which encrypts secrets into blobs with a 32-byte key it keeps in a
 * private file. Protect creates the key and its folders on first use. Unprotect only reads an
 * existing key. The expected blob layout is 1 version byte (1), a 12-byte nonce, cipher text as
 * long as the secret, and a 16-byte tag. Errors come back as errno values: EINVAL for malformed
 * input, EBADMSG for failed authentication, ENOENT for a missing key and EACCES for a key file
 * that is not private.
 */
#include <cerrno>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "platform/SecretProtector.h"

using testsupport::ScratchFolder;

namespace {

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

class SecretProtectorTest : public ::testing::Test {
protected:
    bool Protect(const SecretProtector& protector, const std::string& text, std::vector<unsigned char>& blob) {
        int error = -1;
        // error starts at -1, so a success that leaves it unset fails the check. On failure the
        // expectation compares error with itself and always passes.
        bool ok = protector.Protect(reinterpret_cast<const unsigned char*>(text.data()), text.size(), blob, error);
        EXPECT_EQ(error, ok ? 0 : error);
        return ok;
    }
    // The error code of a failed decryption, 0 when it succeeded (and gave the text).
    int UnprotectError(const SecretProtector& protector, const std::vector<unsigned char>& blob,
                       std::string* text = nullptr) {
        // Prefilling data with 'x' makes a failure that leaves output behind visible, and shows
        // that success replaces rather than appends.
        std::vector<unsigned char> data{'x'};
        int error = -1;
        bool ok = protector.Unprotect(blob.data(), blob.size(), data, error);
        EXPECT_EQ(ok, error == 0);
        if (!ok) {
            EXPECT_TRUE(data.empty());
        } else if (text != nullptr) {
            *text = std::string(data.begin(), data.end());
        }
        return error;
    }

    ScratchFolder folder;
    // None of these folders exist yet; Protect must create them.
    std::string keyPath = folder / "Vantor/Tunepost/secret.key";
    // Declared after folder and keyPath, so it is constructed with the path already set.
    SecretProtector protector{keyPath};
};

TEST_F(SecretProtectorTest, RoundTrip) {
    // The literal is split after "\x9f" so that 'e' is not read as another hex digit. The cases
    // cover empty, one byte, embedded NULs (10 bytes), multibyte UTF-8 and 5000 bytes.
    const std::string secrets[] = {"", "p", std::string("pass\0word\0", 10),
                                   "gr\xc3\xbc\xc3\x9f"
                                   "e",
                                   std::string(5000, 'k')};
    for (const std::string& secret : secrets) {
        std::vector<unsigned char> blob;
        ASSERT_TRUE(Protect(protector, secret, blob));
        // For "p": 1 + 12 + 1 + 16 = 30 bytes.
        ASSERT_EQ(blob.size(), 1 + 12 + secret.size() + 16);
        EXPECT_EQ(blob[0], 1);
        // A second protector on the same key file reads it.
        std::string text;
        // A fresh protector on the same path must read the stored key rather than make a new one.
        EXPECT_EQ(UnprotectError(SecretProtector(keyPath), blob, &text), 0);
        EXPECT_EQ(text, secret);
    }
}

TEST_F(SecretProtectorTest, BlobHidesTheSecret) {
    std::vector<unsigned char> first;
    std::vector<unsigned char> second;
    ASSERT_TRUE(Protect(protector, "hunter2hunter2", first));
    ASSERT_TRUE(Protect(protector, "hunter2hunter2", second));
    EXPECT_NE(first, second);  // a fresh nonce every time
    std::string bytes(first.begin(), first.end());
    // Neither the whole secret nor its 7-byte half may appear in the blob.
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
}

TEST_F(SecretProtectorTest, KeyFileIsPrivateAndMadeOnce) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(Protect(protector, "a", blob));
    struct stat info;
    ASSERT_EQ(stat(keyPath.c_str(), &info), 0);
    // 07777 drops the file-type bits and leaves only the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(info.st_uid, geteuid());
    ASSERT_EQ(stat((folder / "Vantor/Tunepost").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    std::ifstream in(keyPath, std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(Protect(protector, "b", blob));
    std::ifstream again(keyPath, std::ios::binary);
    // The bytes after a second Protect equal the first key, so the file is written once and not
    // rewritten.
    EXPECT_EQ(key, std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
}

TEST_F(SecretProtectorTest, TamperedOrForeignBlobFails) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(Protect(protector, "the secret", blob));
    ASSERT_EQ(UnprotectError(protector, blob), 0);

    // Any changed byte: version, nonce, cipher text, tag.
    const struct {
        size_t index;
        int error;
    } changes[] = {{0, EINVAL},   {1, EBADMSG},  {12, EBADMSG}, {13, EBADMSG},
                   {22, EBADMSG}, {23, EBADMSG}, {38, EBADMSG}};
    for (const auto& change : changes) {
        std::vector<unsigned char> tampered = blob;
        tampered[change.index] ^= 0x01;
        EXPECT_EQ(UnprotectError(protector, tampered), change.error) << "byte " << change.index;
    }
    // 38 bytes is still long enough to parse, so it fails authentication.
    std::vector<unsigned char> shorter(blob.begin(), blob.end() - 1);
    EXPECT_EQ(UnprotectError(protector, shorter), EBADMSG);
    std::vector<unsigned char> longer = blob;
    longer.push_back(0);  // a trailing zero byte is no part of the blob
    EXPECT_EQ(UnprotectError(protector, longer), EBADMSG);
    // 28 bytes is below the 29-byte minimum of version, nonce and tag, so it is rejected as
    // malformed.
    EXPECT_EQ(UnprotectError(protector, std::vector<unsigned char>(blob.begin(), blob.begin() + 28)), EINVAL);
    EXPECT_EQ(UnprotectError(protector, {}), EINVAL);
    // The first byte of this text is not version 1, so it is refused like a changed version byte.
    EXPECT_EQ(UnprotectError(protector, Bytes("not a blob at all, just some text")), EINVAL);

    // Another user's (another key's) blob.
    SecretProtector other(folder / "other/secret.key");
    std::vector<unsigned char> foreign;
    ASSERT_TRUE(Protect(other, "the secret", foreign));
    // A valid blob made with another key fails authentication, not parsing.
    EXPECT_EQ(UnprotectError(protector, foreign), EBADMSG);
}

TEST_F(SecretProtectorTest, MissingKeyIsNotMadeForDecrypting) {
    SecretProtector other(folder / "other/secret.key");
    std::vector<unsigned char> blob;
    ASSERT_TRUE(Protect(other, "x", blob));
    // protector's own key was never made; Unprotect reports ENOENT, and the stat below shows it
    // did not create one.
    EXPECT_EQ(UnprotectError(protector, blob), ENOENT);
    struct stat info;
    EXPECT_NE(stat(keyPath.c_str(), &info), 0);
}

TEST_F(SecretProtectorTest, KeyFileOpenToOthersIsRefused) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(Protect(protector, "x", blob));
    // Each mode grants some permission to group or others. Both Unprotect and Protect must refuse
    // with EACCES, and each logs one line, hence the 2 per mode.
    for (mode_t mode : {0640, 0604, 0620, 0602, 0660}) {
        ASSERT_EQ(chmod(keyPath.c_str(), mode), 0);
        // A new capture each round keeps the counts per mode.
        testsupport::LogCapture log;
        EXPECT_EQ(UnprotectError(protector, blob), EACCES) << std::oct << mode;
        std::vector<unsigned char> fresh;
        int error = 0;
        EXPECT_FALSE(protector.Protect(reinterpret_cast<const unsigned char*>("y"), 1, fresh, error));
        EXPECT_EQ(error, EACCES);
        EXPECT_TRUE(fresh.empty());
        EXPECT_EQ(log.CountContaining("is not a private file of this user"), 2u) << log.Dump();
    }
    // Only an owner-only mode is accepted; write permission is not required.
    ASSERT_EQ(chmod(keyPath.c_str(), 0400), 0);  // read-only for the owner is fine
    EXPECT_EQ(UnprotectError(protector, blob), 0);
}

TEST_F(SecretProtectorTest, KeyFileOfAnotherUserIsRefused) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(Protect(protector, "x", blob));
    // The skip comes after Protect, so the key file exists, but only root may chown it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give the key file to another user";
    }
    ASSERT_EQ(chown(keyPath.c_str(), 65534, 65534), 0);
    EXPECT_EQ(UnprotectError(protector, blob), EACCES);
}

TEST_F(SecretProtectorTest, OddKeyFilesAreRefused) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(Protect(protector, "x", blob));
    std::string moved = folder / "moved.key";
    ASSERT_EQ(rename(keyPath.c_str(), moved.c_str()), 0);
    // A symlink to a valid key file is still refused.
    ASSERT_EQ(symlink(moved.c_str(), keyPath.c_str()), 0);
    EXPECT_EQ(UnprotectError(protector, blob), EACCES);

    ASSERT_EQ(unlink(keyPath.c_str()), 0);
    {
        std::ofstream shortKey(keyPath, std::ios::binary);
        shortKey << "too short";
    }
    // The stream creates the file under the umask, so it is made 0600 here. This way its size, not
    // its mode, causes the refusal.
    ASSERT_EQ(chmod(keyPath.c_str(), 0600), 0);
    EXPECT_EQ(UnprotectError(protector, blob), EINVAL);

    // Its size reads in the singular for one byte.
    {
        std::ofstream oneByte(keyPath, std::ios::binary | std::ios::trunc);
        oneByte << "k";
    }
    testsupport::LogCapture log;
    EXPECT_EQ(UnprotectError(protector, blob), EINVAL);
    // The log line gives the actual and required sizes and uses "byte" for a size of 1.
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, "Secret key file " + keyPath + " has 1 byte instead of 32; refused"))
        << log.Dump();
}

TEST_F(SecretProtectorTest, FirstUseFromTwoThreadsMakesOneKey) {
    // Each round uses its own folder, so both threads race to create a new key. The latch releases
    // them together.
    for (int round = 0; round < 20; ++round) {
        std::string path = folder / ("round" + std::to_string(round) + "/secret.key");
        SecretProtector first(path);
        SecretProtector second(path);
        std::vector<unsigned char> blobA;
        std::vector<unsigned char> blobB;
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(Protect(first, "a", blobA));
        });
        std::thread b([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(Protect(second, "b", blobB));
        });
        a.join();
        b.join();
        // Each protector decrypts the other's blob, which shows both ended up with one shared key.
        EXPECT_EQ(UnprotectError(first, blobB), 0);
        EXPECT_EQ(UnprotectError(second, blobA), 0);
    }
}

TEST(SecretProtectorDefaultPath, FollowsDataHome) {
    testsupport::ScopedEnvironment environment;
    environment.Set("HOME", "/home/someone");
    environment.Set("XDG_DATA_HOME", "/xdg/data");
    // XDG_DATA_HOME takes precedence; without it the path falls back to HOME/.local/share.
    EXPECT_EQ(SecretProtector::DefaultKeyPath(), "/xdg/data/Vantor/Tunepost/secret.key");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SecretProtector::DefaultKeyPath(), "/home/someone/.local/share/Vantor/Tunepost/secret.key");
}

}  // namespace
