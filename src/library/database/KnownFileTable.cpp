#include "library/database/KnownFileTable.h"

#include <cstring>

namespace {

uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

}  // namespace

uint64_t KnownFileTable::Hash(unsigned rootId, std::string_view stored) {
    uint64_t hash = Mix(0x9e3779b97f4a7c15ULL ^ (static_cast<uint64_t>(rootId) << 32) ^ stored.size());
    const char* at = stored.data();
    size_t left = stored.size();
    while (left >= 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        hash = Mix(hash ^ word) + 0x9e3779b97f4a7c15ULL;
        at += 8;
        left -= 8;
    }
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, at, left);
        hash = Mix(hash ^ word ^ (static_cast<uint64_t>(left) << 56));
    }
    hash = Mix(hash);
    return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

void KnownFileTable::Add(unsigned rootId, std::string_view stored, const File& file) {
    Slot slot;
    slot.key = _hash(rootId, stored);
    slot.key = slot.key == 0 ? 1 : slot.key;
    slot.id = file.id;
    slot.size = file.size;
    slot.modified = file.modified;
    slot.flags = file.isFolder ? kFolder : 0;
    _pending.push_back(slot);
}

void KnownFileTable::Seal() {
    _slots.clear();
    // Three quarters full at most (and never full, so a probe always ends).
    _slots.resize(_pending.size() + _pending.size() / 3 + 1);
    _slots.shrink_to_fit();
    _count = 0;
    for (const Slot& pending : _pending) {
        Slot& slot = Probe(pending.key);
        if (slot.key == pending.key) {
            slot.flags |= kAmbiguous;
            continue;
        }
        slot = pending;
        ++_count;
    }
    std::vector<Slot>().swap(_pending);
}

void KnownFileTable::Clear() {
    std::vector<Slot>().swap(_pending);
    std::vector<Slot>().swap(_slots);
    _count = 0;
}

void KnownFileTable::ForgetMet() {
    for (Slot& slot : _slots) {
        slot.flags &= ~kMet;
    }
}

size_t KnownFileTable::Home(uint64_t key) const {
    // The key's high bits scaled to the table's size.
    return static_cast<size_t>((static_cast<unsigned __int128>(key) * _slots.size()) >> 64);
}

KnownFileTable::Slot& KnownFileTable::Probe(uint64_t key) {
    size_t at = Home(key);
    for (;;) {
        Slot& slot = _slots[at];
        if (slot.key == key || slot.key == 0) {
            return slot;
        }
        if (++at == _slots.size()) {
            at = 0;
        }
    }
}

bool KnownFileTable::Meet(unsigned rootId, std::string_view stored, File& file) {
    if (_slots.empty()) {
        return false;
    }
    const uint64_t key = _hash(rootId, stored);
    Slot& slot = Probe(key == 0 ? 1 : key);
    if (slot.key == 0 || (slot.flags & (kMet | kAmbiguous)) != 0) {
        return false;
    }
    slot.flags |= kMet;
    file.id = slot.id;
    file.isFolder = (slot.flags & kFolder) != 0;
    file.size = slot.size;
    file.modified = slot.modified;
    return true;
}
