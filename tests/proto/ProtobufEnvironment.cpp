// The proto suite checks the protobuf runtime before its first test; the shared test main stays free
// of protobuf.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

namespace {

class ProtobufEnvironment : public ::testing::Environment {
public:
    void SetUp() override { GOOGLE_PROTOBUF_VERIFY_VERSION; }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ProtobufEnvironment);

}  // namespace
