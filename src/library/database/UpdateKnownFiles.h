// What a full update knows of the library's live rows without asking the database, and what it
// wrote itself: the known files, read when an update begins and kept for the next one while nobody
// else changes the rows they come from, and the update's own writes to XFILES, which are carried
// over them (and over the counts) at its end rather than read and counted again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/database/KnownFileTable.h"
#include "library/database/SortedIdSet.h"

struct UpdateKnownFiles {
    // The live rows of every root, read when the update begins: stored path to what tells an
    // unchanged file. A path counts as met once (a path met again, or anything but an unchanged
    // file, is asked of the database).
    KnownFileTable table;
    // Every root's live rows were read when the update began (a path not in `table` has no live
    // row), and nothing but the update has changed them since.
    bool valid = false;
    // The audio hashes of the live rows as the update began (one 64-bit hash of each row's MD5Hash,
    // sorted, a hash once per row that has it), read with the known files and kept with them: they
    // tell whether a song the update adds or removes was the only live copy of its audio, which is
    // what the counts of distinct audio need to follow the update's own changes.
    std::vector<uint64_t> hashes;
    // The ids of the live rows the update has not met yet.
    SortedIdSet unseen;
    // What `table`, `unseen` and `hashes` were read with, so that the next update takes them as
    // they stand when no row they come from changed since (but by the updates' own changes, which
    // are applied to them): the change version of the file listing read before the rows, the
    // revision and the music flag; and what the same pass over XFILES found of the open revision
    // and whether the table held any row. Kept only while nobody else changes those rows.
    struct Source {
        bool kept = false;
        int64_t version = -1;
        unsigned revision = 0;
        bool music = false;
        unsigned pendingAdded = 0;
        bool stampedInOpen = false;
        bool anyRow = false;
    };
    Source source;
};

// What the running update wrote to XFILES itself, row by row in the order it wrote, with what the
// known files and the counts read of each row.
struct UpdateOwnChanges {
    struct Change {
        enum Kind : uint8_t { kInserted, kDeleted, kStamped, kRevived } kind = kInserted;
        bool live = true;           // (deleted, stamped) the row was live
        bool music = false;         // MusicName is not null
        bool selected = false;      // MusicUploadSelected
        bool selectedKnown = true;  // (inserted) a row that is no song takes the column's default
        int fileType = 0;
        int status = -1;            // MusicUploadStatus, -1 for null
        int revisionAdded = 0;      // as the row has it after an insert or revival, before a removal
        uint64_t hash = 0;          // the hash of its MD5Hash (HashOfAudio), 0 for null
        KnownFileTable::Key key;    // where it lies
        KnownFileTable::File file;  // its id, kind, size and time (the new row's for an insert or revival)
    };
    std::vector<Change> changes;
    // Every write of the update to XFILES is in `changes` (false once one could not be, or there
    // were too many to keep: the known files and the counts are then read again).
    bool followed = true;
    // Playlist entries the update deleted (those of deleted files).
    int64_t entryDeletions = 0;
    // The most changes followed in one update; a larger one reads the known files again after it.
    static constexpr size_t kMax = 8192;
};
