#include "service/TestConnectivityClient.h"

#include "base/Trace.h"
#include "config/ConfigManager.h"

TestConnectivityClient::TestConnectivityClient() {
    // One check whose answer is final: nothing tries it again.
    triedAgain_ = false;
    ZYN_TRACE(TRACE_DEBUG, "TestConnectivityClient::TestConnectivityClient()");
}

TestConnectivityClient::~TestConnectivityClient() {
    ZYN_TRACE(TRACE_DEBUG, "TestConnectivityClient::~TestConnectivityClient()");
}

size_t TestConnectivityClient::appendResponse(const char*, size_t size, size_t count) {
    ZYN_TRACE(TRACE_DEBUG, "%s", "TestConnectivityClient::appendResponse()");
    return size * count;
}

void TestConnectivityClient::clearResponse() {
    ZYN_TRACE(TRACE_DEBUG, "%s", "TestConnectivityClient::clearResponse()");
}

bool TestConnectivityClient::Execute() {
    const char* const name = "TestConnectivityClient::Execute()";
    std::string url;
    if (TheConfig != nullptr) {
        url = TheConfig->_configXml.ServerConfig.ConnectivityTestUrl.c_str();
    }
    addCommonOptions(url);
    // The test page is the one request that may go over plain http; its body is thrown away, so
    // it needs no bound.
    curl_easy_setopt(curl_handle_, CURLOPT_PROTOCOLS_STR, kConnectivityProtocols);
    curl_easy_setopt(curl_handle_, CURLOPT_REDIR_PROTOCOLS_STR, kConnectivityProtocols);
    setReplyLimit(0);
    const CURLcode result = performOnce(url);
    ZYN_TRACE(TRACE_DEBUG, "%s Send Request Result - %d", name, static_cast<int>(result));
    if (result != CURLE_OK) {
        // The transfer has said why, once: nothing tries this check again, so a lost connection
        // or a time-out is its one ERROR line (with the cause), as any other failure is.
        ZYN_TRACE(TRACE_DEBUG, "%s Failed to Send Request Result - %d", name, static_cast<int>(result));
        return false;
    }
    long status = 0;
    const CURLcode curl_result = curl_easy_getinfo(curl_handle_, CURLINFO_RESPONSE_CODE, &status);
    if (curl_result != CURLE_OK) {
        TRACE_ASSERT(curl_result == CURLE_OK);
        ZYN_TRACE(TRACE_ERROR, "%s Failed to Send Request Result - %d", name, static_cast<int>(curl_result));
        return false;
    }
    responseCode_ = status;
    ZYN_TRACE(TRACE_DEBUG, "%s Result=%d Resonse=%ld", name, static_cast<int>(result), status);
    if (status != 200) {
        ZYN_TRACE(TRACE_DEBUG, "%s Failed to Send Request Result - %d Status Code - %ld", name, static_cast<int>(result),
                  status);
        ZYN_TRACE(TRACE_ERROR, "The connectivity check's page %s answered with status %ld: taken as no connection",
                  LoggableUrl(url).c_str(), status);
        return false;
    }
    return true;
}
