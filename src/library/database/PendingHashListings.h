// The songs listed for the look-ups by audio hash whose rows are not in LISTEDHASHES yet (their ids
// are in PENDINGLISTINGS), by hash, in memory. A listing during an upload writes their ids there and
// adds them here; LISTEDHASHES takes them all at once when the upload rests (SongHashListing::
// IndexPendingListings), so that the one-second commits of an upload do not write most of its
// pages again, hashes being random.
//
// An entry only tells where to look: every look-up checks the row on disk (its hash and its
// pending id), so that an entry whose listing was lost with a batch finds nothing. So the memory
// keeps a 64-bit digest of each hash rather than the hash (about 40 bytes a song instead of some
// 170: a first upload of 100,000 songs lists them all before the upload rests); an id that another
// hash's digest shares is a candidate the check on disk turns down. Guarded by the library's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class PendingHashListings {
public:
    // Adds the row's id under its hash (once).
    void Add(const std::string& hash, unsigned id);
    // Appends the ids listed under the hash to `ids`; an id listed under another hash may come
    // with them (see above).
    void Find(const std::string& hash, std::vector<unsigned>& ids) const;
    bool Empty() const { return _ids.empty(); }
    size_t Size() const { return _ids.size(); }
    // The index took every pending row.
    void Clear();

    // Whether the metadata upload rests: set when it found nothing left to send, cleared by the
    // next listing. A full update that ends while it rests writes the pending rows into the index
    // (the upload's rest could not: the update's batch was open).
    void SetUploadResting(bool resting) { _uploadResting = resting; }
    bool UploadResting() const { return _uploadResting; }

private:
    static uint64_t Digest(const std::string& hash);

    std::unordered_multimap<uint64_t, unsigned> _ids;
    bool _uploadResting = false;
};
