// The live rows of the library as a full update meets them: for every root and stored path, what
// tells an unchanged file (its id, kind, size and modification time). Read when an update begins
// (and kept for the next one while nothing changes the rows), it answers the walk's question "is
// this file unchanged?" without the database.
//
// It is kept compact because it holds every file of the library for the whole update: one flat
// open-addressed table of 24-byte entries at three quarters full, no allocation per file and no
// copy of the paths. A path is known by a 64-bit hash of its root and stored bytes; two known
// paths with the same hash are both marked ambiguous and always left to the database, so a hash
// alone never decides between two rows. (A new file would be mistaken for a known one only if its
// hash matched and its size, time and kind did too.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class KnownFileTable {
public:
    using HashFunction = uint64_t (*)(unsigned rootId, std::string_view stored);

    // `hash` stands in for Hash in tests that need paths to share a hash.
    explicit KnownFileTable(HashFunction hash = &Hash) : _hash(hash) {}

    struct File {
        unsigned id = 0;
        bool isFolder = false;
        uint32_t size = 0;
        uint32_t modified = 0;
    };

    // Filling: rows in any order, then Seal before any look-up.
    void Add(unsigned rootId, std::string_view stored, const File& file);
    void Seal();
    void Clear();
    // Every known path counts as not met again, for the next update over the same rows.
    void ForgetMet();

    // The known row of the path, met for the first time: true and its fields, and the path counts
    // as met. False when the path is not known, was met before, or shares its hash with another
    // known path: the database answers then.
    bool Meet(unsigned rootId, std::string_view stored, File& file);

    size_t Size() const { return _count; }
    // The heap the table holds, in bytes.
    size_t Bytes() const { return _slots.capacity() * sizeof(Slot); }

    static uint64_t Hash(unsigned rootId, std::string_view stored);

private:
    struct Slot {
        uint64_t key = 0;  // 0: empty
        uint32_t id = 0;
        uint32_t size = 0;
        uint32_t modified = 0;
        uint32_t flags = 0;
    };
    static constexpr uint32_t kFolder = 1;
    static constexpr uint32_t kMet = 2;
    static constexpr uint32_t kAmbiguous = 4;

    size_t Home(uint64_t key) const;
    // The slot holding the key, or the empty slot where it would go.
    Slot& Probe(uint64_t key);

    HashFunction _hash;
    std::vector<Slot> _pending;  // rows added before Seal
    std::vector<Slot> _slots;
    size_t _count = 0;
};
