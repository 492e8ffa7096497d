/*
 * Builds the inputs of the tag-reader tests: file bytes read and written whole, shell commands run
 * silently with quoted paths, a sine-tone WAV assembled byte by byte, MP3s encoded from such
 * tones, a shortened base64 MD5 of a byte range, and an XFile record filled from a file on disk.
 * LameMp3 hands WriteToneWav's output to lame through Run and keeps each result in a process-wide
 * cache. ToneMp3 has sox make the WAV instead.
 */
#include "MediaFixtures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <openssl/evp.h>
#include <unistd.h>

#include "ScratchFolder.h"
#include "base/StringUtils.h"

namespace mediatest {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into
// 'it'\''s'.
std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Input comes from /dev/null, so a tool that reads stdin gets end of file at once; only a zero
// status from std::system counts as success.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

namespace {

void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void WriteToneWav(const std::string& path, double seconds, unsigned rate, unsigned channels) {
    // For 1 s at 44100 Hz stereo: frames 44100, dataBytes 176400, RIFF size (file length less its
    // first 8 bytes) 176436, byte rate 176400, block align 4.
    uint32_t frames = static_cast<uint32_t>(seconds * rate);
    uint32_t dataBytes = frames * channels * 2;
    std::string wav = "RIFF";
    Put32(wav, 36 + dataBytes);
    wav += "WAVEfmt ";
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, static_cast<uint16_t>(channels));
    Put32(wav, rate);
    Put32(wav, rate * channels * 2);
    Put16(wav, static_cast<uint16_t>(channels * 2));
    Put16(wav, 16);
    wav += "data";
    Put32(wav, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // A 440 Hz sine at amplitude 8000, with the same value written to every channel of the
        // frame.
        auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
        for (unsigned c = 0; c < channels; ++c) {
            Put16(wav, static_cast<uint16_t>(sample));
        }
    }
    WriteBytes(path, wav);
}

std::string LameMp3(double seconds, unsigned channels) {
    // Keyed by length and channel count; a failed encode returns empty and adds no entry, so the
    // next call tries again.
    static std::map<std::pair<double, unsigned>, std::string> cache;
    auto key = std::make_pair(seconds, channels);
    auto found = cache.find(key);
    if (found != cache.end()) {
        return found->second;
    }
    testsupport::ScratchFolder folder;
    WriteToneWav(folder / "tone.wav", seconds, 44100, channels);
    std::string mode = channels == 1 ? " -m m" : "";
    if (!Run("lame --quiet -b 128" + mode + " " + Quoted(folder / "tone.wav") + " " + Quoted(folder / "tone.mp3"))) {
        return std::string();
    }
    return cache[key] = ReadBytes(folder / "tone.mp3");
}

bool ToneMp3(const std::string& path, int hertz) {
    testsupport::ScratchFolder folder;
    const std::string wav = folder / "tone.wav";
    // Because of &&, lame runs only after sox has succeeded.
    return Run("sox -n -r 22050 -c 1 -b 16 -e signed-integer " + Quoted(wav) + " synth 1 sine " +
               std::to_string(hertz)) &&
           Run("lame --quiet -b 32 " + Quoted(wav) + " " + Quoted(path));
}

std::string Md5Base64(const std::string& bytes, size_t start, size_t end) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data() + start, end - start, digest, &length, EVP_md5(), nullptr);
    std::string text;
    Base64Encode(text, reinterpret_cast<const char*>(digest), length);
    // 16 MD5 bytes take 22 significant base64 characters; the cut keeps those and drops anything
    // after them, such as padding.
    return text.substr(0, 22);
}

ZynFilePath PathOf(const std::string& utf8) { return ZynFilePath(ZynUtf8String(utf8)); }

void ScannedRecord(XFile& xfile, const std::string& path, XFileType type) {
    std::filesystem::path p(path);
    xfile.displayPath = {"root"};
    xfile.displayName = p.filename().string();
    // std::filesystem::file_size throws when the file cannot be read, so the file must exist
    // before the call.
    xfile.size = static_cast<uint32_t>(std::filesystem::file_size(p));
    xfile.fileType = type;
    xfile.ClearMediaType();
}

}  // namespace mediatest
