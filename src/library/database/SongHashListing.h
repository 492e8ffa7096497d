// The songs that the per-song look-ups by audio hash find (the service's answers, the queue rows
// of a song's copies, a sample's file): those whose XFILES row has HashListed = 1, which the index
// on MD5Hash holds. A file that a full update inserts is not listed: the metadata upload lists a
// revision's songs before it reads the revision's delta, and nothing asks for a song by its hash
// before the service has heard of it. Every other row is listed when it is written.
#pragma once

class FileDatabaseCore;

namespace SongHashListing {

// Lists the songs whose metadata the revision's delta holds (the rows ReadDeltaFromDatabase reads
// for it, found through their revision), under the library's lock; true when that was written (or
// there was nothing to list). Running it again lists nothing more.
bool ListRevision(FileDatabaseCore& database, unsigned revision);

}  // namespace SongHashListing
