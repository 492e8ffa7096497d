#include "library/database/PendingHashListings.h"

#include <algorithm>

void PendingHashListings::Add(const std::string& hash, unsigned id) {
    std::vector<unsigned>& ids = _ids[hash];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        ids.push_back(id);
        ++_count;
    }
}

const std::vector<unsigned>* PendingHashListings::Find(const std::string& hash) const {
    const auto found = _ids.find(hash);
    return found != _ids.end() ? &found->second : nullptr;
}

void PendingHashListings::Clear() {
    // The memory goes with it: a first upload of many songs lists them all.
    std::unordered_map<std::string, std::vector<unsigned>>().swap(_ids);
    _count = 0;
}
