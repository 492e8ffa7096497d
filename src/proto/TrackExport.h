// The track-export messages: the request for one page of the tracks to download and the reading of
// its reply, whose tracks go into the download queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "download.pb.h"

// The request for one page. Every field is sent: client_id (the machine identifier),
// continuation_token (the previous page's token; empty on the first page, still sent),
// export_type (PURCHASED_AND_PROMOTIONAL or ALL) and updated_min.
wireless_mobiro_brisko::GetTracksToExportRequest MakeTracksToExportRequest(const std::string& machineIdentifier,
                                                                           const std::string& continuationToken,
                                                                           bool purchasesOnly, int64_t updatedMin);

// updated_min of a request: 0 for a full export; for an incremental one the stored server token of
// its kind (DownloadPurchasedIncrementalServerToken or DownloadAllIncrementalServerToken) plus one.
int64_t ExportUpdatedMin(bool incremental, int64_t storedServerToken);

// One page of the export list as read from its reply.
struct ExportPage {
    // The reply; its download_track_info elements, in order, are the tracks for the download queue.
    wireless_mobiro_brisko::GetTracksToExportResponse reply;
    bool hasContinuationToken = false;
    std::string continuationToken;  // empty when absent
    int64_t updatedMin = 0;         // 0 when absent; stored for the export's kind after the page

    // An empty token ends the export.
    bool IsLastPage() const { return continuationToken.empty(); }
};

// Parses one reply body into the page. False, the page not to be used, when the body is malformed
// or has no valid status (a required field; its value is otherwise not read).
bool ReadExportPage(const void* body, size_t length, ExportPage& page);
bool ReadExportPage(const std::string& body, ExportPage& page);
