// What the benchmarks and their probe processes share: the peak and the resident anonymous size of
// the calling process and the baseline's MD5 of a whole file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace probe {

// A size of this process in KiB as /proc/self/status gives it under the field ("VmHWM:",
// "RssAnon:"); -1 when it cannot be read.
inline long StatusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            kib = std::strtol(line + length, nullptr, 10);
        }
    }
    std::fclose(status);
    return kib;
}

// The peak resident size of this process in KiB (VmHWM, which belongs to this program's own address
// space: the rusage figure of a started child would keep the peak of the process that started it);
// -1 when it cannot be read.
inline long PeakKiB() { return StatusKiB("VmHWM:"); }

// The resident anonymous memory of this process in KiB (RssAnon: its heaps and stacks, without the
// mapped files); -1 when it cannot be read.
inline long ResidentAnonymousKiB() { return StatusKiB("RssAnon:"); }

// Reads the whole file into an MD5 (what a reader that hashes the audio must at least do), with
// one block kept by the thread; the byte count plus a digest byte, so that nothing is left out.
inline uint64_t Md5WholeFile(const char* path) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) {
        return 0;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
    static thread_local std::vector<char> block(1u << 18);
    uint64_t total = 0;
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), file.get())) > 0;) {
        EVP_DigestUpdate(context.get(), block.data(), got);
        total += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return total + digest[0];
}

}  // namespace probe
