/*
 * Checks the lifetime rules of the shared failure-report record, and the defaults of an empty
 * file-selection descriptor. Create hands out a record holding one reference, AddReference adds
 * one for a second holder, and each Release drops one; the release that drops the last reference
 * frees the record. The last release may come from either holder, in either order or on two
 * threads at once. The answered counter starts unsignalled, so a zero-timeout wait fails until the
 * core increments it. The fixture fails any test during which an assertion-failure line was
 * logged.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "base/GlobalSignals.h"
#include "base/StatusSignals.h"

namespace {

using Parameters = StatusSignals::FailureReportParameters;

TEST(FileSelectionDescTest, EmptyDescriptorHasZeroCountsAndNoKeys) {
    StatusSignals::FileSelectionDesc desc;
    EXPECT_EQ(0, desc.newCount);
    EXPECT_EQ(0, desc.unselectedCount);
    EXPECT_TRUE(desc.countByKey.empty());
}

class FailureReportParametersTest : public testsupport::LogCaptureTest {
protected:
    // Runs after each test body, so an assertion-failure line logged by any call in the test fails
    // it; the dump shows the captured log.
    void TearDown() override { EXPECT_EQ(0u, log.CountContaining("Assertion failure")) << log.Dump(); }
};

TEST_F(FailureReportParametersTest, NewRecordHoldsOneReferenceAndNoAnswer) {
    Parameters* parameters = Parameters::Create();
    ASSERT_NE(nullptr, parameters);
    EXPECT_EQ(1, parameters->refCount);
    // A zero timeout polls once, and false means no answer has been signalled yet.
    EXPECT_FALSE(parameters->answered.timedDecrement(0));
    EXPECT_TRUE(parameters->reportPath.isEmpty());
    EXPECT_TRUE(parameters->lastFailures.empty() && parameters->scanFailures.empty());
    Parameters::Release(parameters);
}

// Tool and core each hold a reference; whichever releases last frees the record (the sanitizer
// builds see a leak or a use after free otherwise).
TEST_F(FailureReportParametersTest, LastReleaseFreesInEitherOrder) {
    // Both release orders run. In the tool-first branch the record must still be writable after
    // the first release, which the push_back at one reference shows.
    for (bool toolFirst : {true, false}) {
        Parameters* parameters = Parameters::Create();
        ASSERT_NE(nullptr, parameters);
        Parameters::AddReference(parameters);  // for the core
        EXPECT_EQ(2, parameters->refCount);
        if (toolFirst) {
            Parameters::Release(parameters);
            // One release out of two leaves the record alive with a single reference.
            EXPECT_EQ(1, parameters->refCount);
            parameters->lastFailures.push_back({ZynUtf8String("a/b.mp3"), 3});
            Parameters::Release(parameters);
        } else {
            Parameters::Release(parameters);
            Parameters::Release(parameters);
        }
    }
    // Null is accepted by both calls and does nothing, without an assertion line, as the TearDown
    // check confirms.
    Parameters::AddReference(nullptr);
    Parameters::Release(nullptr);
}

// The tool gives up waiting and releases; the core answers later into a record that is still alive.
TEST_F(FailureReportParametersTest, LateAnswerAfterTheToolStoppedWaitingFindsLiveRecord) {
    Parameters* parameters = Parameters::Create();
    ASSERT_NE(nullptr, parameters);
    Parameters::AddReference(parameters);

    EXPECT_FALSE(parameters->answered.timedDecrement(0));  // the tool's wait runs out
    Parameters::Release(parameters);

    // The core thread holds the last reference, so its writes and its final Release land in live
    // memory; the join keeps the test from ending before that.
    std::thread core([parameters] {
        parameters->lastErrors = ZynUtf8String("Unsupported: 1\n");
        parameters->scanFailures.push_back({ZynUtf8String("/music/x.mp3"), 7});
        parameters->answered.increment();
        Parameters::Release(parameters);
    });
    core.join();
}

TEST_F(FailureReportParametersTest, ConcurrentReleasesFreeEachRecordOnce) {
    // Each of the 2000 records holds two references, and two threads release them at the same
    // moment. The count must drop atomically so that each record is freed exactly once.
    constexpr int kRecords = 2000;
    std::vector<Parameters*> records;
    for (int i = 0; i < kRecords; ++i) {
        Parameters* parameters = Parameters::Create();
        ASSERT_NE(nullptr, parameters);
        Parameters::AddReference(parameters);
        records.push_back(parameters);
    }
    auto releaseAll = [&records] {
        for (Parameters* parameters : records) {
            Parameters::Release(parameters);
        }
    };
    std::thread tool(releaseAll);
    std::thread core(releaseAll);
    tool.join();
    core.join();
}

}  // namespace
