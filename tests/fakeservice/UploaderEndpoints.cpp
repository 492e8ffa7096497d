// The upload service's protobuf endpoints under "/upqv/": each parses its request and answers with
// an UploadResponse of the matching type. Requests that do not parse get 400.
#include "FakeService.h"
#include "ProtobufReplies.h"
#include "upload.pb.h"

namespace fakeservice {

using wireless_mobiro_brisko::GetJobsRequest;
using wireless_mobiro_brisko::UploadResponse;

void RegisterUploaderEndpoints(FakeService& service)
{
    service.Route("POST", "/upqv/getjobs", [](const RecordedRequest& request) {
        GetJobsRequest parsed;
        if (!parsed.ParseFromString(request.body)) {
            return Reply{400, {}, "unparsable GetJobsRequest", "text/plain"};
        }
        UploadResponse response;
        response.set_response_type(UploadResponse::GETJOBS_RESPONSE);
        response.mutable_getjobs_response()->set_get_tracks_success(true);
        return ProtobufReply(response);
    });
}

}  // namespace fakeservice
