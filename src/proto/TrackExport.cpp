/*
 * Builds the request for one page of the track export and reads its reply into an ExportPage. The
 * caller takes the continuation token for the next request and the updated_min to store from that
 * page. ExportUpdatedMin goes through FollowingServerToken, so an incremental export asks for
 * changes after the stored token.
 */
#include "proto/TrackExport.h"

#include <climits>

#include "proto/UploadRequests.h"

using namespace wireless_mobiro_brisko;

GetTracksToExportRequest MakeTracksToExportRequest(const std::string& machineIdentifier,
                                                   const std::string& continuationToken, bool purchasesOnly,
                                                   int64_t updatedMin) {
    GetTracksToExportRequest request;
    request.set_client_id(machineIdentifier);
    request.set_continuation_token(continuationToken);
    request.set_export_type(purchasesOnly ? GetTracksToExportRequest::PURCHASED_AND_PROMOTIONAL
                                          : GetTracksToExportRequest::ALL);
    request.set_updated_min(updatedMin);
    return request;
}

int64_t ExportUpdatedMin(bool incremental, int64_t storedServerToken) {
    // For example, a stored token of 41 gives 42, and INT64_MAX stays INT64_MAX.
    return incremental ? FollowingServerToken(storedServerToken) : 0;
}

bool ReadExportPage(const void* body, size_t length, ExportPage& page) {
    // These fields are reset first, so a failed read never leaves values from an earlier page.
    page.hasContinuationToken = false;
    page.continuationToken.clear();
    page.updatedMin = 0;
    // ParseFromArray takes an int length, and a null body with a non-zero length is refused.
    if (length > static_cast<size_t>(INT_MAX) || (body == nullptr && length != 0)) {
        page.reply.Clear();
        return false;
    }
    // "" replaces the pointer of an empty body. The checking parse fails without the required
    // status, so an empty body is refused.
    if (!page.reply.ParseFromArray(length == 0 ? "" : body, static_cast<int>(length))) {
        return false;
    }
    page.hasContinuationToken = page.reply.has_continuation_token();
    page.continuationToken = page.reply.continuation_token();
    page.updatedMin = page.reply.updated_min();
    return true;
}

bool ReadExportPage(const std::string& body, ExportPage& page) {
    return ReadExportPage(body.data(), body.size(), page);
}
