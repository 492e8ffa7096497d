// libcurl's global state is set up once, before any test starts a thread.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        GOOGLE_PROTOBUF_VERIFY_VERSION;
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace
