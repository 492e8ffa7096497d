// Vorbis comments ("NAME=value" texts), as FLAC and Ogg Vorbis files carry their tags, and the one
// mapping of those comments onto the music part that both readers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class XMusic;

class VorbisComments {
public:
    // Adds a comment of `length` bytes (it need not end with a zero byte). The list refers to the
    // bytes: they must outlive it.
    void Add(const char* text, size_t length);

    // True when a comment's name (its text up to the first "=") equals the key, ignoring the case
    // of ASCII letters.
    static bool Matches(std::string_view comment, std::string_view key);
    // The value (the text after the first "=") of the first comment that matches the key; false
    // when none does.
    bool Find(std::string_view key, std::string_view& value) const;
    // The value as UTF-8 text; empty when there is none (or it is not UTF-8).
    std::string FindText(std::string_view key) const;
    bool Has(std::string_view key) const;

    // Fills the tag fields of the music part:
    //   TITLE name, ARTIST artist, ALBUM album, ALBUMARTIST (else ALBUM ARTIST) albumartist,
    //   COMMENT comment, COMPOSER composer, GENRE genre, DATE year (its leading number),
    //   TRACKNUMBER and DISCNUMBER "n/m" (without "/" only the number).
    void ApplyTo(XMusic& music) const;

private:
    std::vector<std::string_view> _comments;
};

// The leading decimal number of a text (after blanks); 0 when there is none or it does not fit
// in 16 bits.
uint16_t LeadingNumber16(std::string_view text);
