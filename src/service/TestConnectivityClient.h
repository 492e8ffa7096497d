// Tells whether the internet is reachable at all by fetching one public page over plain HTTP
// (config.xml's ConnectivityTestUrl). It carries no credentials. It blocks its caller for the
// transfer, so callers run it off the GUI thread.
#pragma once

#include "service/CurlHttpClient.h"

class TestConnectivityClient : public CurlHttpClient {
public:
    TestConnectivityClient();
    ~TestConnectivityClient() override;

    // True when the page answered with status 200 (a redirect counts as no connectivity).
    bool Execute();

    size_t appendResponse(const char* data, size_t size, size_t count) override;
    void clearResponse() override;
    void addAuthorizationHeader() override {}
    bool isAborted() override { return false; }
    bool wait(int) override { return false; }
};
