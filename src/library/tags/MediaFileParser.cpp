// The rules every tag reader shares: the last common step and the audio hash.
#include "library/tags/MediaFileParser.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/tags/ReaderBuffer.h"

namespace {

// Deleter for the path overload's unique_ptr, so the file it opens is closed on every return,
// early ones included.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
// Deleter for the thread_local digest context, so the context is freed when its thread's storage
// is destroyed.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void MediaFileParser::CompleteMusicInfo(XFile& xfile) {
    XMusic& music = xfile.Music();
    if (music.name.empty()) {
        music.name = xfile.displayName;
    }
    music.starttime = 0;
    music.time = music.stoptime;
    if (music.channels == 0) {
        music.channels = 2;
    }
    if (music.samplerate == 0) {
        music.samplerate = 44100;
    }
    // A name such as "05 Song.mp3" carries its track number when the tags give none.
    const std::string& name = xfile.displayName;
    // Example: "05 Song.mp3" gives track 5. "2005 Live.mp3" is skipped because its third character
    // is a digit. An empty album also skips this step.
    if (music.tracknumber == 0 && !music.album.empty() && name.size() > 3 && IsDigit(name[0]) && IsDigit(name[1]) &&
        !IsDigit(name[2])) {
        // Two digits give at most 99, so the value always fits in uint16_t.
        music.tracknumber = static_cast<uint16_t>((name[0] - '0') * 10 + (name[1] - '0'));
    }
}

bool MediaFileParser::ComputeAudioHash(std::string& out, const ZynFilePath& path, unsigned start, unsigned length) {
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat info {};
    // The file's size bounds the hashed range; if the open or the stat fails, nothing is hashed.
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        return false;
    }
    return ComputeAudioHash(out, file.get(), static_cast<uint64_t>(info.st_size), start, length);
}

bool MediaFileParser::ComputeAudioHash(std::string& out, FILE* file, uint64_t fileSize, unsigned start,
                                       unsigned length) {
    // A file no longer than `start` is refused here, which also keeps the subtraction that sets
    // `remaining` from underflowing.
    if (file == nullptr || fileSize <= start || length == 0) {
        return false;
    }
    if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) {
        return false;
    }
    // The digest context and the block are the thread's, kept from file to file.
    thread_local std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // Initialising again resets the context kept from the thread's previous file, so each hash
    // starts fresh.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return false;
    }
    // Large reads: the range is most of the file.
    constexpr size_t kBlock = 1u << 18;
    ReaderBuffer buffer(ReaderBuffer::kHash);
    // Reuses the buffer's storage when it already holds 262144 bytes (1 << 18); otherwise grows it
    // to that size, and null means the allocation failed.
    char* block = buffer.Size() >= kBlock ? buffer.Data() : buffer.Resize(kBlock);
    if (block == nullptr) {
        return false;
    }
    // Example: fileSize 1000, start 100, length 5000 gives 900 bytes to hash.
    uint64_t remaining = std::min<uint64_t>(length, fileSize - start);
    uint64_t hashed = 0;
    while (remaining > 0) {
        size_t want = remaining < kBlock ? static_cast<size_t>(remaining) : kBlock;
        size_t got = std::fread(block, 1, want, file);
        // A short file or a read error ends the loop, and the bytes read so far still make the
        // hash, as long as there is at least one.
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), block, got);
        remaining -= got;
        hashed += got;
    }
    if (hashed == 0) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // MD5 gives 16 bytes, whose base64 form is 24 characters ending in "=="; trimming two leaves
    // 22.
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 || digestLength != 16) {
        return false;
    }
    std::string text;
    Base64Encode(text, reinterpret_cast<const char*>(digest), digestLength);
    text.resize(text.size() - 2);  // the "==" padding
    // `out` is assigned only here, so every failure above leaves it unchanged.
    out = text;
    return true;
}

bool MediaFileParser::HashMusicRange(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    XMusic& music = xfile.Music();
    if (!ComputeAudioHash(music.md5hash, path, music.musicstart, music.musiclength)) {
        ZYN_TRACE(TRACE_WARNING, "Audio hash could not be computed for %s", ZynNativePath::Display(path).c_str());
        // Drops any hash left in the record from before, so a refused file carries none.
        music.md5hash.clear();
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    return true;
}

bool MediaFileParser::HashMusicRange(XFile& xfile, FILE* file, uint64_t fileSize, const ZynFilePath& path,
                                     XFileErrorReason& reason) {
    XMusic& music = xfile.Music();
    // Hashing moves the caller's file position to wherever the read stopped.
    if (!ComputeAudioHash(music.md5hash, file, fileSize, music.musicstart, music.musiclength)) {
        ZYN_TRACE(TRACE_WARNING, "Audio hash could not be computed for %s", ZynNativePath::Display(path).c_str());
        music.md5hash.clear();
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    return true;
}
