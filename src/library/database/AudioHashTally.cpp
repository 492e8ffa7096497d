#include "library/database/AudioHashTally.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/database/SqliteUtils.h"

namespace {

// An audio hash as the program writes it (32 lower-case hex digits) in 16 bytes, with its row's marks.
struct PackedHash {
    uint64_t high = 0;
    uint64_t low = 0;
    unsigned marks = 0;
    bool operator<(const PackedHash& other) const { return high != other.high ? high < other.high : low < other.low; }
    bool SameHash(const PackedHash& other) const { return high == other.high && low == other.low; }
};

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

// False for any other text (upper-case digits included: SQLite tells them apart).
bool Pack(std::string_view text, PackedHash& packed) {
    if (text.size() != 32) {
        return false;
    }
    uint64_t halves[2] = {0, 0};
    for (size_t i = 0; i < 32; ++i) {
        const int value = HexValue(text[i]);
        if (value < 0) {
            return false;
        }
        halves[i / 16] = (halves[i / 16] << 4) | static_cast<uint64_t>(value);
    }
    packed.high = halves[0];
    packed.low = halves[1];
    return true;
}

// Counts the distinct hashes of the sorted rows and, per mark, those that have it.
template <typename Row, typename Same>
void CountGroups(std::vector<Row>& rows, Same same, int marks, AudioHashTally& tally) {
    std::sort(rows.begin(), rows.end());
    for (size_t first = 0; first < rows.size();) {
        unsigned marked = 0;
        size_t next = first;
        for (; next < rows.size() && same(rows[first], rows[next]); ++next) {
            marked |= rows[next].marks;
        }
        ++tally.hashes;
        for (int mark = 0; mark < marks; ++mark) {
            tally.marked[mark] += (marked >> mark) & 1U;
        }
        first = next;
    }
}

struct TextHash {
    std::string text;
    unsigned marks = 0;
    bool operator<(const TextHash& other) const { return text < other.text; }
};

}  // namespace

bool TallyAudioHashes(DatabaseHandle& handle, const SqlText& sql, int marks, AudioHashTally& tally) {
    tally = AudioHashTally();
    marks = std::clamp(marks, 0, AudioHashTally::kMostMarks);
    // Room for as many rows as the last tally read: growing a vector of 50,000 hashes step by step
    // touches twice its size in fresh pages, which costs more than the sort.
    static std::atomic<size_t> lastRows{0};
    std::vector<PackedHash> packed;
    packed.reserve(lastRows.load(std::memory_order_relaxed));
    std::vector<TextHash> others;
    {
        DatabaseQuery query(handle, sql.c_str());
        if (!query.IsPrepared()) {
            tally.hashes = -1;
            return false;
        }
        while (query.NextRow(DB_HERE)) {
            PackedHash row;
            for (int mark = 0; mark < marks; ++mark) {
                row.marks |= (query.GetInteger(mark + 1) != 0 ? 1U : 0U) << mark;
            }
            const std::string_view hash = query.GetText(0);
            if (Pack(hash, row)) {
                packed.push_back(row);
            } else {
                others.push_back(TextHash{std::string(hash), row.marks});
            }
        }
        if ((handle.LastReturnCode() & 0xFF) != SQLITE_DONE) {
            return false;
        }
        lastRows.store(packed.size(), std::memory_order_relaxed);
    }
    CountGroups(
        packed, [](const PackedHash& a, const PackedHash& b) { return a.SameHash(b); }, marks, tally);
    CountGroups(
        others, [](const TextHash& a, const TextHash& b) { return a.text == b.text; }, marks, tally);
    return true;
}
