// The songs listed for the look-ups by audio hash whose rows are not in LISTEDHASHES yet (their ids
// are in PENDINGLISTINGS), by hash, in memory. A listing during an upload writes their ids there and
// adds them here; LISTEDHASHES takes them all at once when the upload rests (SongHashListing::
// IndexPendingListings), so that the one-second commits of an upload do not write most of its
// pages again, hashes being random.
//
// An entry only tells where to look: every look-up checks the row on disk (its hash and its
// pending id), so that an entry whose listing was lost with a batch finds nothing. Guarded by
// the library's lock.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class PendingHashListings {
public:
    // Adds the row's id under its hash (once).
    void Add(const std::string& hash, unsigned id);
    // The ids listed under the hash, in the order added; null when there are none.
    const std::vector<unsigned>* Find(const std::string& hash) const;
    bool Empty() const { return _count == 0; }
    size_t Size() const { return _count; }
    // The index took every pending row.
    void Clear();

    // Whether the metadata upload rests: set when it found nothing left to send, cleared by the
    // next listing. A full update that ends while it rests writes the pending rows into the index
    // (the upload's rest could not: the update's batch was open).
    void SetUploadResting(bool resting) { _uploadResting = resting; }
    bool UploadResting() const { return _uploadResting; }

private:
    std::unordered_map<std::string, std::vector<unsigned>> _ids;
    size_t _count = 0;
    bool _uploadResting = false;
};
