#include <thread>

#include <gtest/gtest.h>

#include "base/StatusSignals.h"

namespace {

using Params = StatusSignals::FailureReportParameters;

// The tool and the core each hold a reference; whichever releases last frees the record. Run under
// ThreadSanitizer (build-thread) this also shows the count guarded.
TEST(FailureReportRecordTest, BothHoldersReleaseFromTwoThreads) {
    for (int round = 0; round < 200; ++round) {
        Params* params = Params::Create();
        ASSERT_NE(nullptr, params);
        EXPECT_EQ(1, params->refCount);
        Params::AddReference(params);
        std::thread core([params] {
            params->lastErrors = ZynUtf8String("Limit: 1\n");
            params->answered.increment();
            Params::Release(params);
        });
        if (round % 2 == 0) {
            Params::Release(params);  // the tool gives up first
            core.join();
        } else {
            core.join();
            ASSERT_TRUE(params->answered.timedDecrement(15000));
            EXPECT_STREQ("Limit: 1\n", params->lastErrors.data());
            Params::Release(params);
        }
    }
    Params::Release(nullptr);
    Params::AddReference(nullptr);
}

}  // namespace
