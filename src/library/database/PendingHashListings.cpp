/*
 * Holds pending listing ids in a multimap keyed by a digest of each hash: Add stores an id once
 * per digest, Find appends every id under that digest, and Clear drops the map along with its
 * memory.
 */
#include "library/database/PendingHashListings.h"

#include <functional>

uint64_t PendingHashListings::Digest(const std::string& hash) {
    return static_cast<uint64_t>(std::hash<std::string>{}(hash));
}

void PendingHashListings::Add(const std::string& hash, unsigned id) {
    const uint64_t digest = Digest(hash);
    // Only ids already under this digest are compared, so the same id added twice stays one entry.
    const auto [from, to] = _ids.equal_range(digest);
    for (auto entry = from; entry != to; ++entry) {
        if (entry->second == id) {
            return;
        }
    }
    _ids.emplace(digest, id);
}

void PendingHashListings::Find(const std::string& hash, std::vector<unsigned>& ids) const {
    const auto [from, to] = _ids.equal_range(Digest(hash));
    for (auto entry = from; entry != to; ++entry) {
        ids.push_back(entry->second);
    }
}

void PendingHashListings::Clear() {
    // The memory goes with it: a first upload of many songs lists them all.
    std::unordered_multimap<uint64_t, unsigned>().swap(_ids);
}
