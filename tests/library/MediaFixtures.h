// Helpers for the tag-reader tests: files made at test time with the audio tools, raw file bytes,
// and an MD5 computed here for comparison with the readers' hashes.
#pragma once

#include <cstdint>
#include <string>

#include "base/ZynString.h"
#include "config/XFile.h"

namespace mediatest {

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// Runs a shell command with its output silenced; true when it exits with 0.
bool Run(const std::string& command);
// A path as the shell sees it, in single quotes.
std::string Quoted(const std::string& path);

// A 16-bit PCM WAV of a sine tone, written by the test itself.
void WriteToneWav(const std::string& path, double seconds, unsigned rate = 44100, unsigned channels = 2);
// MPEG audio made by lame from such a tone (constant 128 kbit/s); empty on failure. Encoded once
// per length and process, then copied.
std::string LameMp3(double seconds, unsigned channels = 2);

// A one-second mono MP3 of a sine tone of the frequency (so of an audio hash of its own), made with
// sox and lame at the path; false when either fails.
bool ToneMp3(const std::string& path, int hertz);

// 22 characters of base64 of the MD5 of bytes [start, end) of the text.
std::string Md5Base64(const std::string& bytes, size_t start, size_t end);

ZynFilePath PathOf(const std::string& utf8);

// A scanned record as the scanner makes it for a file of the path.
void ScannedRecord(XFile& xfile, const std::string& path, XFileType type);

}  // namespace mediatest
