// The songs that the per-song look-ups by audio hash find (the service's answers, the queue rows
// of a song's copies, a sample's file): those listed for them. A file that a full update inserts is
// not listed: the metadata upload lists a revision's songs before it reads the revision's delta, and
// nothing asks for a song by its hash before the service has heard of it. Every other row is listed
// when it is written.
//
// A listed row is in one of two places. LISTEDHASHES holds it by hash and id: the look-ups read
// that table's key. PENDINGLISTINGS holds the id of a row listed by an upload that goes on, not yet
// in LISTEDHASHES; the library keeps such rows by hash in memory (PendingHashListings), and a
// look-up finds them there, checked on disk against PENDINGLISTINGS. Hashes are random: a table by
// hash that took each revision's songs at every one-second commit of an upload would have most of
// its pages written again at each, while the pending ids are neighbours on a few pages. The pending
// rows go into LISTEDHASHES at once, in its key order (IndexPendingListings), when the metadata
// upload rests, at the end of a full update while it rests, and as the file opens (what a killed run
// left). Neither the listing nor that pass writes an XFILES row. The file's triggers keep
// LISTEDHASHES in step with the rows (FileDatabase: kListedHashTriggers).
#pragma once

#include <string>
#include <vector>

#include "library/database/SqlFormat.h"

class DatabaseHandle;
class FileDatabaseCore;

namespace SongHashListing {

// Lists the songs whose metadata the revision's delta holds (the rows ReadDeltaFromDatabase reads
// for it, found through their revision), under the library's lock; true when that was written (or
// there was nothing to list). Running it again lists nothing more.
bool ListRevision(FileDatabaseCore& database, unsigned revision);

// The ids of the listed rows of the songs with this audio hash, ascending: LISTEDHASHES' and the
// pending rows still of that hash, read on the handle (which sees the open batch). Both reads are
// look-ups by key, prepared once. False when they could not be read.
bool ListedIds(FileDatabaseCore& database, DatabaseHandle& handle, const std::string& hash,
               std::vector<unsigned>& ids);
// The ids as a JSON array, for a statement that reads them as rows with json_each (a join by the
// rowid, which builds no temporary table).
std::string IdArray(const std::vector<unsigned>& ids);
// The ids separated by commas (nothing when there are none), for "Id in (...)" in a statement made
// for one look-up.
std::string IdList(const std::vector<unsigned>& ids);
// Whether the row is listed, as a column of a statement that reads XFILES with that prefix.
std::string IsListed(const char* prefix);

// Writes every pending row into LISTEDHASHES, on a connection of the pool (the transfers' open
// batch is committed first), `atOnce` rows a commit in the order of their ids, each part in the
// table's key order, the library's lock let go between them (other writers wait one commit at most
// where the caller does not hold it); true when none is left pending. Nothing is done while a full update runs (its end
// does it). A write refused leaves the rest pending, found as they were, for the next try.
constexpr int kIndexedAtOnce = 50000;
bool IndexPendingListings(FileDatabaseCore& database, int atOnce = kIndexedAtOnce);
// The metadata upload has nothing left to send: the pending rows go into LISTEDHASHES, or wait for
// the end of the full update that runs.
bool UploadRests(FileDatabaseCore& database);
// A full update ended: while the metadata upload rests, the rows it listed during the update go
// into LISTEDHASHES.
void UpdateEnded(FileDatabaseCore& database);
// As the file opens, before anything looks a song up: the rows a run that ended before its upload
// rested left pending are read back, then written into LISTEDHASHES. False when they could not be
// read.
bool TakeOverPendingListings(FileDatabaseCore& database, DatabaseHandle& handle);

}  // namespace SongHashListing
