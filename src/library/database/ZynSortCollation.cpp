/*
 * Gives SQLite a sort order and an SQL function that both reduce a title to a canonical key, so
 * that titles that differ only in case, accents, a leading article or how a number or "and" is
 * written sort together. canonizeTextChecked folds the UTF-8 text to lower-case ASCII (Fold with
 * kFold), then Scanner splits it into tokens and writes one normalized token per match,
 * blank-separated. ZynSortCompare compares two texts by these keys, with fallbacks for empty text
 * and text outside Latin-1. Sqlite3ZynCanonize returns the key itself to SQL.
 */
#include "library/database/ZynSortCollation.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <sqlite3.h>

namespace {

// Latin-1 code point to one folded ASCII byte.
constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // Upper case folds to lower case, accented letters to their base letter, controls and most
        // symbols to a blank, '\\' to '/' and '`' to an apostrophe; only code point 0 folds to 0,
        // which Fold reads as the end of the text.
        unsigned char folded = ' ';
        if (c == 0) {
            folded = 0;
        } else if (c < 32 || c == 126 || c == 127 || (c >= 128 && c <= 191) || c == 215 || c == 247) {
            folded = ' ';
        } else if (c >= 'A' && c <= 'Z') {
            folded = static_cast<unsigned char>(c - 'A' + 'a');
        } else if (c == '\\') {
            folded = '/';
        } else if (c == '`') {
            folded = '\'';
        } else if (c < 128) {
            folded = static_cast<unsigned char>(c);
        } else if ((c >= 192 && c <= 198) || (c >= 224 && c <= 230)) {
            folded = 'a';
        } else if (c == 199 || c == 231) {
            folded = 'c';
        } else if ((c >= 200 && c <= 203) || (c >= 232 && c <= 235)) {
            folded = 'e';
        } else if ((c >= 204 && c <= 207) || (c >= 236 && c <= 239)) {
            folded = 'i';
        } else if (c == 208 || c == 240) {
            folded = 'd';
        } else if (c == 209 || c == 241) {
            folded = 'n';
        } else if ((c >= 210 && c <= 214) || c == 216 || (c >= 242 && c <= 246) || c == 248) {
            folded = 'o';
        } else if ((c >= 217 && c <= 220) || (c >= 249 && c <= 252)) {
            folded = 'u';
        } else if (c == 221 || c == 253 || c == 255) {
            folded = 'y';
        } else if (c == 222 || c == 254) {
            folded = 't';
        } else if (c == 223) {
            folded = 's';
        }
        table[static_cast<size_t>(c)] = folded;
    }
    return table;
}

// Built at compile time, so lookups cost one index.
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

// Used by Rule2, which drops a leading article, and by Rule9, which drops an article written after
// a comma.
constexpr std::string_view kArticles[] = {"a",  "an",  "das", "dem", "den", "der", "des", "die", "el", "l",
                                          "la", "las", "le",  "les", "li",  "lo",  "los", "the", "un", "une"};
// Used by Rule6, which writes each of these between separators as "&".
constexpr std::string_view kConjunctions[] = {"and", "e", "et", "und", "y"};

// Folds UTF-8 into lower-case ASCII; false for a character above U+00FF or bad UTF-8.
bool Fold(const unsigned char* text, int length, std::string& folded) {
    // Reads at most `length` bytes and appends to `folded`; it stops early at a zero byte.
    int i = 0;
    while (i < length && text[i] != 0) {
        unsigned char c = text[i];
        unsigned char out;
        if (c < 128) {
            out = kFold[c];
            i += 1;
        } else {
            // Only two-byte sequences with lead bytes 192 to 195 are taken, which covers code
            // points 128 to 255; a lead byte whose second byte would lie past `length` fails.
            if (c < 192 || c > 195 || i + 1 >= length) {
                return false;
            }
            unsigned char next = text[i + 1];
            if (next < 128 || next > 191) {
                return false;
            }
            // The low two bits of the lead byte and the low six of the next give the code point;
            // for example C3 A9 gives 3*64+41 = 233, which folds to 'e'.
            out = kFold[static_cast<size_t>((c & 3) * 64 + (next & 63))];
            i += 2;
        }
        // A two-byte sequence whose index comes out 0 ends the text the same way a zero byte does.
        if (out == 0) {
            break;
        }
        folded.push_back(static_cast<char>(out));
    }
    return true;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsLetter(c) || IsDigit(c); }
// Punctuation that keeps a word together (such as '-', '\'' or '/'); the five excluded characters
// and any blank split words.
bool IsJoiner(char c) {
    bool punctuation = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    return punctuation && c != '&' && c != ',' && c != '.' && c != ':' && c != ';';
}

// The tokenizer over a folded text. Each Match* gives the length of its rule's match at a position
// (0: no match).
class Scanner {
public:
    explicit Scanner(std::string_view text) : _s(text) {}

    char At(size_t i) const { return i < _s.size() ? _s[i] : '\0'; }
    // Non-alphanumeric, but not past the end of the text.
    bool IsOther(size_t i) const { return i < _s.size() && !IsAlnum(_s[i]); }

    // Alphanumeric runs joined by runs of joiners count as one word; a trailing joiner is left
    // out, so "rock-n-roll-" gives 11.
    size_t Word(size_t p) const {
        size_t i = p;
        while (IsAlnum(At(i))) {
            ++i;
        }
        if (i == p) {
            return 0;
        }
        for (;;) {
            size_t j = i;
            while (IsJoiner(At(j))) {
                ++j;
            }
            if (j == i || !IsAlnum(At(j))) {
                break;
            }
            while (IsAlnum(At(j))) {
                ++j;
            }
            i = j;
        }
        return i - p;
    }

    size_t Digits(size_t p) const {
        size_t i = p;
        while (IsDigit(At(i))) {
            ++i;
        }
        return i - p;
    }

    // A letter, one or more groups of "." and a letter, then an optional ".".
    size_t Abbreviation(size_t p) const {
        if (!IsLetter(At(p))) {
            return 0;
        }
        size_t i = p + 1;
        size_t groups = 0;
        while (At(i) == '.' && IsLetter(At(i + 1))) {
            i += 2;
            ++groups;
        }
        if (groups == 0) {
            return 0;
        }
        if (At(i) == '.') {
            ++i;
        }
        return i - p;
    }

    // How many non-alphanumeric characters open the text; Rule1 and Rule2 look past them.
    size_t LeadingOthers() const {
        size_t i = 0;
        while (IsOther(i)) {
            ++i;
        }
        return i;
    }

    // The longest entry of the list that the text holds at p.
    template <size_t N>
    size_t LongestOf(const std::string_view (&list)[N], size_t p) const {
        size_t best = 0;
        for (std::string_view entry : list) {
            // std::min keeps substr's start within the text, so a position at the end matches
            // nothing rather than throwing.
            if (entry.size() > best && _s.substr(std::min(p, _s.size())).starts_with(entry)) {
                best = entry.size();
            }
        }
        return best;
    }

    // An abbreviation at the very start, after any leading punctuation: "...r.e.m." gives 9, and
    // Run writes only its letters, "rem".
    size_t Rule1(size_t p) const {
        if (p != 0) {
            return 0;
        }
        size_t lead = LeadingOthers();
        size_t a = Abbreviation(lead);
        return a == 0 ? 0 : lead + a;
    }

    // Only at the start: "the beatles" gives 4 (article plus its blank), which beats the word
    // "the" (3), so the article is written nothing.
    size_t Rule2(size_t p) const {
        if (p != 0) {
            return 0;
        }
        size_t lead = LeadingOthers();
        // Every article that fits, followed by one non-alphanumeric character; the longest wins.
        size_t best = 0;
        for (std::string_view article : kArticles) {
            if (_s.substr(lead).starts_with(article) && IsOther(lead + article.size())) {
                best = std::max(best, lead + article.size() + 1);
            }
        }
        return best;
    }

    // Rule3 takes "#12"; Rule4 takes "# 12", where one blank or control character separates the
    // sign from the digits.
    size_t Rule3(size_t p) const {
        if (At(p) != '#') {
            return 0;
        }
        size_t d = Digits(p + 1);
        return d == 0 ? 0 : 1 + d;
    }

    size_t Rule4(size_t p) const {
        if (At(p) != '#' || p + 1 >= _s.size()) {
            return 0;
        }
        unsigned char gap = static_cast<unsigned char>(At(p + 1));
        if (gap != ' ' && !(gap >= 1 && gap < 32)) {
            return 0;
        }
        size_t d = Digits(p + 2);
        return d == 0 ? 0 : 2 + d;
    }

    size_t Rule5(size_t p) const { return Digits(p); }

    // A bare '&' gives 1; a separator, a conjunction and a following separator give the separator
    // and conjunction: in "rock and roll" at the blank before "and" it gives 4, so both "rock and
    // roll" and "rock & roll" become "rock & roll".
    size_t Rule6(size_t p) const {
        if (At(p) == '&') {
            return 1;
        }
        if (!IsOther(p)) {
            return 0;
        }
        size_t best = 0;
        for (std::string_view conjunction : kConjunctions) {
            if (_s.substr(p + 1).starts_with(conjunction) && IsOther(p + 1 + conjunction.size())) {
                best = std::max(best, conjunction.size() + 2);
            }
        }
        return best;
    }

    // Word also measures "p!nk" as 4 since '!' joins; the tie goes to rule 7, which writes "pink".
    size_t Rule7(size_t p) const { return _s.substr(p).starts_with("p!nk") ? 4 : 0; }

    size_t Rule8(size_t p) const { return p == 0 ? 0 : Abbreviation(p); }

    // A word, ",", an optional blank, then an article (nothing required after it).
    size_t Rule9(size_t p, size_t* wordLength) const {
        // "beatles, the" gives 12 against Word's 7, so Run writes only "beatles" and the text
        // sorts with "the beatles"; wordLength is set only when the rule matches.
        size_t w = Word(p);
        if (w == 0 || At(p + w) != ',') {
            return 0;
        }
        size_t i = p + w + 1;
        if (At(i) == ' ') {
            ++i;
        }
        size_t article = LongestOf(kArticles, i);
        if (article == 0) {
            return 0;
        }
        *wordLength = w;
        return i + article - p;
    }

    size_t Rule10(size_t p) const { return Word(p); }

    // Writes the digits zero-padded to ten places so that numbers compare by value as text: "7"
    // becomes "0000000007 ", which sorts before "0000000012 ".
    void AppendNumber(std::string& out, size_t p, size_t length) const {
        long long value = 0;
        for (size_t i = p; i < p + length; ++i) {
            value = value * 10 + (_s[i] - '0');
            if (value > INT_MAX) {
                value = INT_MAX;  // past 32 bits the value is held at the largest int
            }
        }
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%010ld ", static_cast<long>(value));
        out += buffer;
    }

    void Run(std::string& out) const {
        size_t p = 0;
        while (p < _s.size()) {
            size_t wordLength = 0;
            // Index 0 is unused; rule 11 always matches one character, so some rule always
            // matches.
            size_t lengths[12] = {0,         Rule1(p), Rule2(p), Rule3(p), Rule4(p),
                                  Rule5(p),  Rule6(p), Rule7(p), Rule8(p), Rule9(p, &wordLength),
                                  Rule10(p), 1};
            int rule = 11;
            // The longest match wins; on equal lengths the lower rule number wins.
            for (int r = 1; r <= 11; ++r) {
                if (lengths[r] > lengths[rule] || (lengths[r] == lengths[rule] && r < rule && lengths[r] > 0)) {
                    rule = r;
                }
            }
            size_t length = lengths[rule];
            std::string_view match = _s.substr(p, length);
            switch (rule) {
                case 1:
                case 8:
                    for (char c : match) {
                        if (IsLetter(c)) {
                            out.push_back(c);
                        }
                    }
                    out.push_back(' ');
                    break;
                case 3:
                    AppendNumber(out, p + 1, length - 1);
                    break;
                case 4:
                    AppendNumber(out, p + 2, length - 2);
                    break;
                case 5:
                    AppendNumber(out, p, length);
                    break;
                case 6:
                    out += "& ";
                    break;
                case 7:
                    out += "pink ";
                    break;
                case 9:
                    out.append(match.substr(0, wordLength));
                    out.push_back(' ');
                    break;
                case 10:
                    out.append(match);
                    out.push_back(' ');
                    break;
                default:  // 2 and 11 write nothing
                    break;
            }
            // Each step advances by at least one character (rule 11), so the loop ends.
            p += length;
        }
    }

private:
    std::string_view _s;
};

}  // namespace

// Appends to `out` rather than replacing it; null text reports NotLatin1 and any allocation
// failure reports NoMemory instead of throwing.
CanonizeResult canonizeTextChecked(const char* text, int length, std::string& out) {
    if (text == nullptr) {
        return CanonizeResult::NotLatin1;
    }
    try {
        std::string folded;
        folded.reserve(static_cast<size_t>(length > 0 ? length : 0) + 2);
        if (!Fold(reinterpret_cast<const unsigned char*>(text), length, folded)) {
            return CanonizeResult::NotLatin1;
        }
        std::string canonical;
        Scanner(folded).Run(canonical);
        // Every token Run writes ends with a blank, so the last one is removed; an empty result
        // stays empty.
        if (canonical.size() > 1) {
            canonical.pop_back();
        } else {
            canonical.clear();
        }
        out += canonical;
        return CanonizeResult::Ok;
    } catch (const std::bad_alloc&) {
        return CanonizeResult::NoMemory;
    }
}

bool canonizeText(const char* text, int length, std::string& out) {
    return canonizeTextChecked(text, length, out) == CanonizeResult::Ok;
}

namespace {

// Length up to the first zero byte, within the given length.
int EffectiveLength(const void* text, int length) {
    // SQLite passes lengths in bytes; an embedded zero ends the text for the comparison, as it
    // does for Fold.
    if (text == nullptr || length <= 0) {
        return 0;
    }
    const void* zero = std::memchr(text, 0, static_cast<size_t>(length));
    return zero == nullptr ? length : static_cast<int>(static_cast<const char*>(zero) - static_cast<const char*>(text));
}

int CompareBytes(const char* a, size_t la, const char* b, size_t lb) {
    int c = std::memcmp(a, b, std::min(la, lb));
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

}  // namespace

// Byte-identical texts are equal without being canonized; texts that differ in bytes but share a
// key (e.g. "The Beatles" and "Beatles, The") also compare equal.
int ZynSortCompare(void* /*userData*/, int lengthA, const void* a, int lengthB, const void* b) {
    int la = EffectiveLength(a, lengthA);
    int lb = EffectiveLength(b, lengthB);
    const char* ta = static_cast<const char*>(a);
    const char* tb = static_cast<const char*>(b);
    if (la == lb && (la == 0 || std::memcmp(ta, tb, static_cast<size_t>(la)) == 0)) {
        return 0;
    }
    // An empty text sorts before any non-empty one, by taking its first byte as 0.
    if (la == 0 || lb == 0) {
        int firstA = la == 0 ? 0 : static_cast<unsigned char>(ta[0]);
        int firstB = lb == 0 ? 0 : static_cast<unsigned char>(tb[0]);
        return firstA - firstB;
    }
    std::string ca;
    std::string cb;
    CanonizeResult ra = canonizeTextChecked(ta, la, ca);
    CanonizeResult rb = canonizeTextChecked(tb, lb, cb);
    bool okA = ra == CanonizeResult::Ok;
    bool okB = rb == CanonizeResult::Ok;
    if (okA && okB) {
        return CompareBytes(ca.data(), ca.size(), cb.data(), cb.size());
    }
    // Text that folds sorts before text that does not; two texts that both fail are ordered by
    // their raw bytes.
    if (okA) {
        return -1;
    }
    if (okB) {
        return 1;
    }
    return CompareBytes(ta, static_cast<size_t>(la), tb, static_cast<size_t>(lb));
}

// The SQL form of the key: with no argument or a NULL argument it raises an SQL error.
void Sqlite3ZynCanonize(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
    const unsigned char* text = argumentCount >= 1 ? sqlite3_value_text(arguments[0]) : nullptr;
    if (text == nullptr) {
        sqlite3_result_error(context, "SQL function Sqlite3ZynCanonize() called with invalid arguments.\n", -1);
        return;
    }
    int length = sqlite3_value_bytes(arguments[0]);
    std::string canonical;
    switch (canonizeTextChecked(reinterpret_cast<const char*>(text), length, canonical)) {
        case CanonizeResult::Ok:
            // SQLITE_TRANSIENT makes SQLite copy the result, which is needed because `canonical`
            // is destroyed on return.
            sqlite3_result_text(context, canonical.data(), static_cast<int>(canonical.size()), SQLITE_TRANSIENT);
            break;
        case CanonizeResult::NotLatin1:
            // Text that does not fold is returned unchanged as its own key.
            sqlite3_result_text(context, reinterpret_cast<const char*>(text), length, SQLITE_TRANSIENT);
            break;
        case CanonizeResult::NoMemory:
            sqlite3_result_error_nomem(context);
            break;
    }
}
