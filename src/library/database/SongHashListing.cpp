#include "library/database/SongHashListing.h"

#include "library/database/FileDatabaseCore.h"
#include "library/database/SqlFormat.h"

namespace SongHashListing {

bool ListRevision(FileDatabaseCore& database, unsigned revision) {
    // The revisions the delta reads: revision 2 takes the first revision's rows with it.
    const int to = static_cast<int>(revision);
    const int from = revision == 2 ? 0 : to - 1;
    TransferHandle handle(database, TransferHandle::Access::Write);
    return handle.Execute(SqlFormat("update XFILES set HashListed = 1 where RevisionAdded > %d and RevisionAdded <= "
                                    "%d and HashListed is null",
                                    from, to),
                          DB_HERE);
}

}  // namespace SongHashListing
