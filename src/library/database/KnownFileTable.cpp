#include "library/database/KnownFileTable.h"

#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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

uint64_t HashBytes(uint64_t seed, std::string_view bytes) {
    uint64_t hash = Mix(0x9e3779b97f4a7c15ULL ^ seed ^ bytes.size());
    const char* at = bytes.data();
    size_t left = bytes.size();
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
    return Mix(hash);
}

// The folder part and the name part of a stored path below its root ("" and "" for the root's own
// row, "" and the name for what lies directly in the root).
void Split(std::string_view stored, std::string_view& folder, std::string_view& name) {
    const void* slash = stored.empty() ? nullptr : memrchr(stored.data(), '/', stored.size());
    if (slash == nullptr) {
        folder = std::string_view();
        name = stored;
    } else {
        const size_t at = static_cast<size_t>(static_cast<const char*>(slash) - stored.data());
        folder = stored.substr(0, at);
        name = stored.substr(at + 1);
    }
}

}  // namespace

uint64_t KnownFileTable::FolderHash(unsigned rootId, std::string_view folder) {
    return HashBytes(static_cast<uint64_t>(rootId) << 32, folder);
}

uint64_t KnownFileTable::NameHash(std::string_view name) { return HashBytes(0x5bd1e995ULL, name); }

KnownFileTable::Key KnownFileTable::KeyOf(unsigned rootId, std::string_view stored) const {
    std::string_view folder;
    std::string_view name;
    Split(stored, folder, name);
    return Key{FolderHash(rootId, folder), _nameHash(name)};
}

KnownFileTable::Entry KnownFileTable::EntryOf(uint64_t name, const File& file) {
    Entry entry;
    entry.name = name;
    entry.id = file.id;
    entry.size = file.size;
    entry.modified = file.modified;
    entry.flags = file.isFolder ? kFolder : 0;
    return entry;
}

void KnownFileTable::Add(unsigned rootId, std::string_view stored, const File& file) {
    const Key key = KeyOf(rootId, stored);
    _pending.push_back({key.folder, EntryOf(key.name, file)});
}

void KnownFileTable::Seal() {
    std::sort(_pending.begin(), _pending.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    // Paths that share their keys are kept as one entry that is never used.
    std::vector<std::pair<uint64_t, Entry>> merged;
    merged.reserve(_pending.size());
    for (const auto& row : _pending) {
        if (!merged.empty() && merged.back().first == row.first && merged.back().second.name == row.second.name) {
            merged.back().second.flags |= kAmbiguous;
            continue;
        }
        merged.push_back(row);
    }
    std::vector<std::pair<uint64_t, Entry>>().swap(_pending);
    Build(merged);
}

bool KnownFileTable::ApplyInPlace(const std::vector<Change>& changes) {
    size_t puts = 0;
    for (const Change& change : changes) {
        puts += change.put ? 1 : 0;
    }
    if (_entries.size() + puts > _entries.capacity() || _folders.size() + puts > _folders.capacity()) {
        return false;  // no room: the table is made anew, at its new size
    }
    // Each change in turn over what the table holds for its key, as Apply resolves them: a row gone
    // leaves nothing (a shared key stays shared), a new row where the key is held makes it shared.
    for (const Change& change : changes) {
        const auto folder = std::lower_bound(_folders.begin(), _folders.end(), change.key.folder,
                                             [](const Folder& f, uint64_t k) { return f.key < k; });
        const bool folderHeld = folder != _folders.end() && folder->key == change.key.folder;
        const auto begin = _entries.begin() + (folderHeld ? folder->begin : 0);
        const auto end = _entries.begin() + (folderHeld ? folder->end : 0);
        const auto entry = folderHeld ? std::lower_bound(begin, end, change.key.name,
                                                         [](const Entry& e, uint64_t n) { return e.name < n; })
                                      : end;
        const bool held = folderHeld && entry != end && entry->name == change.key.name;
        if (held && (entry->flags & kAmbiguous) != 0) {
            continue;  // shared for good
        }
        if (held && change.put) {
            entry->flags |= kAmbiguous;
            continue;
        }
        if (held) {
            _entries.erase(entry);
            for (auto after = folder + 1; after != _folders.end(); ++after) {
                --after->begin;
                --after->end;
            }
            if (--folder->end == folder->begin) {
                _folders.erase(folder);
            }
            continue;
        }
        if (!change.put) {
            continue;  // nothing held to go
        }
        // A new entry: in its folder at its name's place, or as the first of a new folder where the
        // folders' order puts it.
        auto at = folder;
        uint32_t position = 0;
        if (folderHeld) {
            position = static_cast<uint32_t>(entry - _entries.begin());
            ++at->end;
        } else {
            position = folder != _folders.end() ? folder->begin : static_cast<uint32_t>(_entries.size());
            at = _folders.insert(folder, Folder{change.key.folder, position, position + 1});
        }
        _entries.insert(_entries.begin() + position, EntryOf(change.key.name, change.file));
        for (auto after = at + 1; after != _folders.end(); ++after) {
            ++after->begin;
            ++after->end;
        }
    }
    _lastKnown = false;
    ForgetMet();  // every path counts as not met, as after a table made anew
    return true;
}

void KnownFileTable::Build(std::vector<std::pair<uint64_t, Entry>>& sorted) {
    std::vector<Entry> entries;
    std::vector<Folder> folders;
    entries.reserve(Room(sorted.size()));
    for (const auto& [folder, entry] : sorted) {
        if (folders.empty() || folders.back().key != folder) {
            folders.push_back(Folder{folder, static_cast<uint32_t>(entries.size()), 0});
        }
        entries.push_back(entry);
        folders.back().end = static_cast<uint32_t>(entries.size());
    }
    std::vector<std::pair<uint64_t, Entry>>().swap(sorted);
    std::vector<Folder> roomy;
    roomy.reserve(Room(folders.size()));
    roomy.assign(folders.begin(), folders.end());
    _entries.swap(entries);
    _folders.swap(roomy);
    _lastKnown = false;
}

void KnownFileTable::Clear() {
    std::vector<std::pair<uint64_t, Entry>>().swap(_pending);
    std::vector<Entry>().swap(_entries);
    std::vector<Folder>().swap(_folders);
    _lastKnown = false;
}

void KnownFileTable::ForgetMet() {
    // A new round; after very many, every entry starts from round 0 again.
    if (++_round >= (UINT32_MAX >> kRoundShift)) {
        for (Entry& entry : _entries) {
            entry.flags &= kKindFlags;
        }
        _round = 1;
    }
}

const KnownFileTable::Folder* KnownFileTable::FindFolder(unsigned rootId, std::string_view folder) {
    if (_lastKnown && rootId == _lastRoot && folder == _lastFolder) {
        return _lastFound;
    }
    const uint64_t key = FolderHash(rootId, folder);
    const auto it =
        std::lower_bound(_folders.begin(), _folders.end(), key, [](const Folder& f, uint64_t k) { return f.key < k; });
    _lastKnown = true;
    _lastRoot = rootId;
    _lastFolder.assign(folder);
    _lastFound = it != _folders.end() && it->key == key ? &*it : nullptr;
    return _lastFound;
}

bool KnownFileTable::Meet(unsigned rootId, std::string_view stored, File& file) {
    if (_entries.empty()) {
        return false;
    }
    std::string_view folderPart;
    std::string_view namePart;
    Split(stored, folderPart, namePart);
    return MeetInFolder(FindFolder(rootId, folderPart), namePart, file);
}

bool KnownFileTable::MeetInFolder(const Folder* folder, std::string_view namePart, File& file) {
    if (folder == nullptr) {
        return false;
    }
    const uint64_t name = _nameHash(namePart);
    Entry* const begin = _entries.data() + folder->begin;
    Entry* const end = _entries.data() + folder->end;
    Entry* const entry = std::lower_bound(begin, end, name, [](const Entry& e, uint64_t n) { return e.name < n; });
    if (entry == end || entry->name != name || (entry->flags & kAmbiguous) != 0 ||
        (entry->flags >> kRoundShift) == _round) {
        return false;
    }
    entry->flags = (entry->flags & kKindFlags) | (_round << kRoundShift);
    file.id = entry->id;
    file.isFolder = (entry->flags & kFolder) != 0;
    file.size = entry->size;
    file.modified = entry->modified;
    return true;
}

void KnownFileTable::Apply(const std::vector<Change>& changes) {
    if (changes.empty()) {
        return;
    }
    if (changes.size() <= kChangesInPlace && ApplyInPlace(changes)) {
        return;
    }
    // The changes of each key, in the order they were made.
    std::vector<size_t> order(changes.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return changes[a].key < changes[b].key; });
    std::vector<std::pair<uint64_t, Entry>> merged;
    merged.reserve(_entries.size() + changes.size());
    // One key's changes over what the table held for it (nothing, an entry, an ambiguous entry): a
    // row gone leaves nothing; a new row where the key holds a row already is another path with
    // the same keys, and the key is ambiguous from then on.
    size_t next = 0;
    auto resolve = [&](const Key& key, const Entry* held) {
        enum {
            kAbsent,
            kPresent,
            kShared
        } state = held == nullptr                   ? kAbsent
                  : (held->flags & kAmbiguous) != 0 ? kShared
                                                    : kPresent;
        Entry entry = held != nullptr ? *held : Entry();
        for (; next < order.size() && changes[order[next]].key == key; ++next) {
            const Change& change = changes[order[next]];
            if (!change.put) {
                state = state == kShared ? kShared : kAbsent;
            } else if (state == kAbsent) {
                state = kPresent;
                entry = EntryOf(key.name, change.file);
            } else {
                state = kShared;
            }
        }
        if (state == kShared) {
            entry.name = key.name;
            entry.flags |= kAmbiguous;
        }
        if (state != kAbsent) {
            entry.flags &= kKindFlags;
            merged.push_back({key.folder, entry});
        }
    };
    for (const Folder& folder : _folders) {
        for (uint32_t i = folder.begin; i < folder.end; ++i) {
            const Key key{folder.key, _entries[i].name};
            // New keys before this one.
            while (next < order.size() && changes[order[next]].key < key) {
                resolve(changes[order[next]].key, nullptr);
            }
            if (next < order.size() && changes[order[next]].key == key) {
                resolve(key, &_entries[i]);
            } else {
                Entry entry = _entries[i];
                entry.flags &= kKindFlags;
                merged.push_back({folder.key, entry});
            }
        }
    }
    while (next < order.size()) {
        resolve(changes[order[next]].key, nullptr);
    }
    Build(merged);
}
