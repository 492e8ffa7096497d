/*
 * Holds the raw "KEY=value" comments of a Vorbis comment block and looks up keys without regard to
 * ASCII case. ApplyTo maps the well-known keys onto an XMusic. Text fields are checked as UTF-8.
 * Years, track numbers and disc numbers are read from leading digits.
 */
#include "library/tags/VorbisComments.h"

#include "base/AsciiText.h"
#include "base/ZynString.h"
#include "config/XMusic.h"

namespace {

// "n/m" gives both numbers; a text without "/" gives only the first.
void ReadPair(std::string_view text, uint16_t& number, uint16_t& count) {
    number = LeadingNumber16(text);
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        // Without a slash, `count` keeps whatever value it had before.
        count = LeadingNumber16(text.substr(slash + 1));
    }
}

}  // namespace

uint16_t LeadingNumber16(std::string_view text) {
    size_t i = 0;
    // Only leading spaces and tabs are skipped. A text such as "-3" or "x7" gives 0.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        // A value past 16 bits gives 0 rather than a truncated number: "70000" gives 0 and "65535"
        // gives 65535.
        if (value > 0xFFFF) {
            return 0;
        }
    }
    return static_cast<uint16_t>(value);
}

void VorbisComments::Add(const char* text, size_t length) {
    if (text != nullptr) {
        _comments.emplace_back(text, length);
    }
}

bool VorbisComments::Matches(std::string_view comment, std::string_view key) {
    // The comment must be longer than the key and have '=' right after it. So "TITLEX=a" does not
    // match "TITLE", and an empty value ("TITLE=") still matches.
    if (comment.size() <= key.size() || comment[key.size()] != '=') {
        return false;
    }
    return AsciiEqualIgnoringCase(comment.substr(0, key.size()), key);
}

bool VorbisComments::Find(std::string_view key, std::string_view& value) const {
    for (std::string_view comment : _comments) {
        if (Matches(comment, key)) {
            // The first matching comment wins; later comments with the same key are never seen.
            value = comment.substr(key.size() + 1);
            return true;
        }
    }
    return false;
}

std::string VorbisComments::FindText(std::string_view key) const {
    std::string_view value;
    // A missing key and an empty value both give an empty string.
    if (!Find(key, value) || value.empty()) {
        return std::string();
    }
    // Validated as UTF-8: text that is not comes back empty (with its log line).
    return ZynUtf8String(value.data(), static_cast<int>(value.size())).str();
}

bool VorbisComments::Has(std::string_view key) const {
    std::string_view value;
    return Find(key, value);
}

void VorbisComments::ApplyTo(XMusic& music) const {
    music.name = FindText("TITLE");
    music.artist = FindText("ARTIST");
    music.album = FindText("ALBUM");
    music.albumartist = FindText("ALBUMARTIST");
    // The spaced key is read only when "ALBUMARTIST" gave no text.
    if (music.albumartist.empty()) {
        music.albumartist = FindText("ALBUM ARTIST");
    }
    music.comment = FindText("COMMENT");
    music.composer = FindText("COMPOSER");
    music.genre = FindText("GENRE");
    std::string_view value;
    // Only the leading digits count, so a date written with the year first, followed by '-', gives
    // just the year. A missing DATE gives 0.
    music.year = Find("DATE", value) ? LeadingNumber16(value) : 0;
    if (Find("TRACKNUMBER", value)) {
        // "3/12" sets track 3 of 12. When the key is absent, the number and count are left as they
        // were.
        ReadPair(value, music.tracknumber, music.trackcount);
    }
    if (Find("DISCNUMBER", value)) {
        ReadPair(value, music.discnumber, music.disccount);
    }
}
