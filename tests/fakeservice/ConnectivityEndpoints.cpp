// The public page that the connectivity test fetches over plain HTTP.
#include "FakeService.h"

namespace fakeservice {

void RegisterConnectivityEndpoints(FakeService& service) {
    service.Route("GET", "/", [](const RecordedRequest&) {
        return Reply{200, {}, "<!doctype html><title>Tunepost</title><p>Tunepost test page</p>\n", "text/html"};
    });
}

}  // namespace fakeservice
