// The live rows of the library as a full update meets them: for every root and stored path, what
// tells an unchanged file (its id, kind, size and modification time). Read when an update begins
// (and kept for the next one while nobody else changes the rows, the update's own changes applied),
// it answers the walk's question "is this file unchanged?" without the database.
//
// It is kept compact because it holds every file of the library for the whole update, and laid out
// the way a walk asks: the rows of one folder lie side by side (one flat array, sorted by folder and
// then by name), so the files of a folder, asked one after the other, are found in a few cache lines
// once their folder is found (and a folder is looked up once, when its first file is asked). No
// allocation per file and no copy of the paths: a folder is known by a 64-bit hash of its root and
// stored path, a file in it by a 64-bit hash of its name. Two names of one folder with the same hash
// are both marked ambiguous and always left to the database, so a hash alone never decides between
// two rows. (A new file would be mistaken for a known one only if its folder's and its name's hashes
// matched a known file's and its size, time and kind did too.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KnownFileTable {
public:
    using NameHashFunction = uint64_t (*)(std::string_view name);

    // `nameHash` stands in for NameHash in tests that need names to share a hash.
    explicit KnownFileTable(NameHashFunction nameHash = &NameHash) : _nameHash(nameHash) {}

    struct File {
        unsigned id = 0;
        bool isFolder = false;
        uint32_t size = 0;
        uint32_t modified = 0;
    };
    // Where a stored path lies: its folder's key and its name's.
    struct Key {
        uint64_t folder = 0;
        uint64_t name = 0;
        bool operator<(const Key& other) const {
            return folder != other.folder ? folder < other.folder : name < other.name;
        }
        bool operator==(const Key& other) const = default;
    };
    Key KeyOf(unsigned rootId, std::string_view stored) const;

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
    // The same for the files of one folder asked in turn: the folder (its stored path below the
    // root, "" for the root itself) found once, then each name in it. Null when no known path
    // lies in the folder. Valid until the table changes.
    struct Folder {
        uint64_t key = 0;
        uint32_t begin = 0;  // its entries: [begin, end) of the table's entries
        uint32_t end = 0;
    };
    const Folder* FolderOf(unsigned rootId, std::string_view folder) { return FindFolder(rootId, folder); }
    bool MeetInFolder(const Folder* folder, std::string_view name, File& file);

    // The update's own changes to the rows, in the order it made them: a path's row gone (`put`
    // false) or a path's new row. A sealed table takes them all at once.
    struct Change {
        Key key;
        bool put = false;
        File file;
    };
    void Apply(const std::vector<Change>& changes);

    size_t Size() const { return _entries.size(); }
    // The heap the table holds, in bytes.
    size_t Bytes() const { return _entries.capacity() * sizeof(Entry) + _folders.capacity() * sizeof(Folder); }

    static uint64_t FolderHash(unsigned rootId, std::string_view folder);
    static uint64_t NameHash(std::string_view name);

private:
    struct Entry {
        uint64_t name = 0;
        uint32_t id = 0;
        uint32_t size = 0;
        uint32_t modified = 0;
        uint32_t flags = 0;
    };
    // An entry's flags: its kind, whether its keys are shared, and the round of updates in which it
    // was last met (so that forgetting every meeting is one count, not a pass over the table).
    static constexpr uint32_t kFolder = 1;
    static constexpr uint32_t kAmbiguous = 2;
    static constexpr uint32_t kRoundShift = 2;
    static constexpr uint32_t kKindFlags = kFolder | kAmbiguous;

    static Entry EntryOf(uint64_t name, const File& file);
    // Makes _entries and _folders from entries sorted by key (ambiguous keys already merged).
    // Leaves room for a few more entries and folders (a 64th more, and 16), so that an update's
    // own few changes go in place.
    void Build(std::vector<std::pair<uint64_t, Entry>>& sorted);
    static size_t Room(size_t size) { return size + size / 64 + 16; }
    // Apply for a few changes: each made in place, the entries after it moved by one (false, with
    // nothing changed, when the room left is too small). Up to kChangesInPlace changes, that is
    // cheaper than making the table anew.
    static constexpr size_t kChangesInPlace = 16;
    bool ApplyInPlace(const std::vector<Change>& changes);
    // The folder of the path, from the last one asked when it is the same.
    const Folder* FindFolder(unsigned rootId, std::string_view folder);

    NameHashFunction _nameHash;
    std::vector<std::pair<uint64_t, Entry>> _pending;  // rows added before Seal, with their folder's key
    std::vector<Entry> _entries;
    std::vector<Folder> _folders;  // by key
    // The round of meetings now (an entry whose round is this one was met in it); never 0, the round
    // of an entry not met since it was added.
    uint32_t _round = 1;
    // The folder asked last (a walk asks every file of a folder in turn).
    bool _lastKnown = false;
    unsigned _lastRoot = 0;
    std::string _lastFolder;
    const Folder* _lastFound = nullptr;
};
