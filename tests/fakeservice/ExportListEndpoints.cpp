// The list of tracks to download: "/music/exportids" takes a GetTracksToExportRequest (its headers
// are checked by RequestRules.h) and answers one page of the online library
// (FakeLibrary::onlineTracks): the tracks of the export type whose update value is at least
// updated_min, exportPageSize at a time, with a continuation token while more follow and, as
// updated_min, the highest update value of the kind (never below the request's position).
#include <algorithm>
#include <cstdlib>

#include "FakeService.h"
#include "ProtobufReplies.h"
#include "download.pb.h"

namespace fakeservice {

using namespace wireless_mobiro_brisko;

namespace {

const char kTokenPrefix[] = "page-";

// The offset a continuation token names; false for a token this fake never handed out.
bool ReadToken(const std::string& token, size_t& offset) {
    offset = 0;
    if (token.empty()) {
        return true;
    }
    if (token.rfind(kTokenPrefix, 0) != 0 || token.size() == sizeof kTokenPrefix - 1) {
        return false;
    }
    const std::string digits = token.substr(sizeof kTokenPrefix - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.size() > 9) {
        return false;
    }
    offset = static_cast<size_t>(std::strtoul(digits.c_str(), nullptr, 10));
    return true;
}

Reply ExportPage(FakeLibrary& library, const RecordedRequest& request) {
    auto lock = library.Lock();
    GetTracksToExportRequest parsed;
    size_t offset = 0;
    if (!parsed.ParseFromString(request.body) || !ReadToken(parsed.continuation_token(), offset)) {
        return Reply{400, {}, "unparsable GetTracksToExportRequest", "text/plain"};
    }
    if (library.exportPagesBeforeOutage && library.exportPagesServed >= *library.exportPagesBeforeOutage) {
        return Reply{503, {}, "export list unavailable", "text/plain"};
    }
    ++library.exportPagesServed;

    const bool purchasesOnly = parsed.export_type() == GetTracksToExportRequest::PURCHASED_AND_PROMOTIONAL;
    std::vector<const FakeOnlineTrack*> listed;
    int64_t highest = 0;
    for (const FakeOnlineTrack& track : library.onlineTracks) {
        if (purchasesOnly && !track.purchased) {
            continue;
        }
        highest = std::max(highest, track.updated);
        if (track.updated >= parsed.updated_min()) {
            listed.push_back(&track);
        }
    }
    GetTracksToExportResponse response;
    response.set_status(GetTracksToExportResponse::OK);
    const size_t pageSize = std::max<size_t>(library.exportPageSize, 1);
    const size_t end = std::min(listed.size(), offset + pageSize);
    for (size_t i = offset; i < end; ++i) {
        *response.add_download_track_info() = listed[i]->info;
    }
    if (end < listed.size()) {
        response.set_continuation_token(kTokenPrefix + std::to_string(end));
    }
    // The position a later incremental export continues from never goes back.
    response.set_updated_min(std::max(highest, parsed.updated_min() - 1));
    return ProtobufReply(response);
}

}  // namespace

void RegisterExportListEndpoints(FakeService& service) {
    FakeLibrary& library = service.library();
    service.Route("POST", "/music/exportids",
                  [&library](const RecordedRequest& request) { return ExportPage(library, request); });
}

}  // namespace fakeservice
