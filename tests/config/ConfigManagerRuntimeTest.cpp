// The run-time service values: stored and read back, the policy's caps and pauses with their
// clamps, the client-state answer, and the per-thread bandwidth split.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"

namespace {

// Derives from LogCaptureTest, which supplies the log object whose lines the policy tests count.
// Each test gets a fresh in-memory store and key file.
class ConfigManagerRuntimeTest : public testsupport::LogCaptureTest {
protected:
    void SetUp() override {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(folder / "secret.key")));
    }

    // Builds a policy that carries pause flags; minutes is optional so a test can leave the retry
    // time out entirely.
    static ServerPolicy Pause(bool uploads, bool downloads, std::optional<int32_t> minutes) {
        ServerPolicy policy;
        policy.pauseGiven = true;
        policy.pauseUploads = uploads;
        policy.pauseDownloads = downloads;
        policy.retryInMinutes = minutes;
        return policy;
    }

    testsupport::ScratchFolder folder;
    ConfigManager config;
};

// The per-thread rates follow from the built-in caps. Splitting 10000 kbps over two upload threads
// gives 5000, and 20000 over one download thread stays 20000. The size limit in bytes is megabytes
// times 1048576, so 1000 MB gives 1048576000.
TEST_F(ConfigManagerRuntimeTest, InitialValuesAndBuiltInRates) {
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
    EXPECT_EQ(config.GetNetworkReachableTime(), 0);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 10000);
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 20000);
    EXPECT_EQ(config.GetLockerTrackLimit(), 0);
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 1000);
    EXPECT_EQ(config.GetTrackSizeLimitInBytes(), int64_t{1048576000});
    EXPECT_EQ(config.GetUserSongsInLocker(), 0);
    EXPECT_EQ(config.GetUserPurchasedTracksSince(), 0);
    EXPECT_EQ(config.GetTotalTrackCount(), 0);
    EXPECT_EQ(config.GetScanFailureCount(), 0);
    EXPECT_FALSE(config._trackLimitExceeded);
    EXPECT_TRUE(config._transcodeM4a);
    EXPECT_EQ(config.GetUploadBandwidthKbpsPerThread(), 5000u);
    EXPECT_EQ(config.GetDownloadBandwidthKbpsPerThread(), 20000u);
}

TEST_F(ConfigManagerRuntimeTest, PlainValuesReadBackWhatWasStored) {
    config.SetScanAddedCount(12);
    config.SetScanFailureCount(3);
    EXPECT_TRUE(config.SetPauseUploadTimeout(90));
    EXPECT_TRUE(config.SetNetworkReachableTime(1300000000));
    // Values above the signed 32-bit range check that these counts are kept as 64-bit integers
    // from setter to getter.
    EXPECT_TRUE(config.SetLockerTrackLimit(int64_t{3000000000}));
    // 4096 MB times 1048576 is 4294967296, one past the unsigned 32-bit range, so the byte
    // conversion needs 64-bit arithmetic to give the expected value.
    EXPECT_TRUE(config.SetTrackSizeLimitInMb(4096));
    EXPECT_TRUE(config.SetUserSongsInLocker(int64_t{2200000000}));
    EXPECT_TRUE(config.SetUserPurchasedTracksSince(5));
    EXPECT_TRUE(config.SetTotalTrackCount(int64_t{2200000001}));
    EXPECT_EQ(config._scanAddedCount, 12);
    EXPECT_EQ(config.GetScanFailureCount(), 3);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 90);
    EXPECT_EQ(config.GetNetworkReachableTime(), 1300000000);
    EXPECT_EQ(config.GetLockerTrackLimit(), int64_t{3000000000});
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 4096);
    EXPECT_EQ(config.GetTrackSizeLimitInBytes(), int64_t{4294967296});  // beyond 32 bits
    EXPECT_EQ(config.GetUserSongsInLocker(), int64_t{2200000000});
    EXPECT_EQ(config.GetUserPurchasedTracksSince(), 5);
    EXPECT_EQ(config.GetTotalTrackCount(), int64_t{2200000001});
}

TEST_F(ConfigManagerRuntimeTest, ResetAtStartClearsCountsPausesAndCapsButNotLimits) {
    config.SetScanAddedCount(4);
    config.SetScanFailureCount(5);
    config.SetPauseUploadTimeout(60);
    ASSERT_TRUE(config.SetPauseDownloadTimeout(60));
    config.SetPolicyUploadBandwidthKbps(1);
    config.SetPolicyDownloadBandwidthKbps(2);
    config.SetLockerTrackLimit(9);
    // After the reset the two policy caps return to their built-in 10000 and 20000, while the
    // locker track limit of 9 stays.
    config.ResetRunTimeValues();
    EXPECT_EQ(config._scanAddedCount, 0);
    EXPECT_EQ(config.GetScanFailureCount(), 0);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 0);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 10000);
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 20000);
    EXPECT_EQ(config.GetLockerTrackLimit(), 9);
}

TEST_F(ConfigManagerRuntimeTest, ClientStateAnswerStoresWhatItCarries) {
    ClientStateAnswer full;
    full.lockerTrackLimit = 50000;
    full.userSongsInLocker = 1234;
    full.trackSizeLimitInMb = 300;
    full.userPurchasedTracksSince = 7;
    full.totalTrackCount = 1500;
    // Each field of ClientStateAnswer is optional; this answer sets all five.
    config.StoreClientState(full);
    EXPECT_EQ(config.GetLockerTrackLimit(), 50000);
    EXPECT_EQ(config.GetUserSongsInLocker(), 1234);
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 300);
    EXPECT_EQ(config.GetUserPurchasedTracksSince(), 7);
    EXPECT_EQ(config.GetTotalTrackCount(), 1500);

    // Absent fields keep their values, but an absent total becomes the songs in the library.
    ClientStateAnswer partial;
    partial.userSongsInLocker = int64_t{6000000000};
    config.StoreClientState(partial);
    EXPECT_EQ(config.GetLockerTrackLimit(), 50000);
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 300);
    EXPECT_EQ(config.GetUserPurchasedTracksSince(), 7);
    EXPECT_EQ(config.GetUserSongsInLocker(), int64_t{6000000000});
    EXPECT_EQ(config.GetTotalTrackCount(), int64_t{6000000000});

    // An empty answer leaves the total at 6000000000, which equals the songs-in-library value
    // still stored from the previous call.
    config.StoreClientState(ClientStateAnswer{});
    EXPECT_EQ(config.GetTotalTrackCount(), int64_t{6000000000});
}

TEST_F(ConfigManagerRuntimeTest, FailedClientStateRequestLeavesTheFallbackLimits) {
    ASSERT_TRUE(config.SetMusicFilesUploaded(77));
    config.SetLockerTrackLimit(1);
    config.SetTrackSizeLimitInMb(2);
    config.SetUserPurchasedTracksSince(3);
    // The expectations show what SetDefaultClientLimits does: it sets the locker limit to 20000
    // and the size limit to 1000 MB, copies the 77 uploaded files into both the songs-in-library
    // count and the total, and zeroes the purchased count.
    config.SetDefaultClientLimits();
    EXPECT_EQ(config.GetLockerTrackLimit(), 20000);
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 1000);
    EXPECT_EQ(config.GetUserSongsInLocker(), 77);
    EXPECT_EQ(config.GetTotalTrackCount(), 77);
    EXPECT_EQ(config.GetUserPurchasedTracksSince(), 0);
}

TEST_F(ConfigManagerRuntimeTest, CapsChangeOnlyForPositiveNewValues) {
    ServerPolicy policy;
    policy.uploadCapKbps = 0;
    policy.downloadCapKbps = -5;
    // A cap of 0 or below leaves the built-in caps in place.
    config.ApplyServerPolicy(policy);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 10000);
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 20000);

    policy.uploadCapKbps = 10000;  // equal to the current cap: no line
    policy.downloadCapKbps = 800;
    config.ApplyServerPolicy(policy);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 10000);
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 800);
    EXPECT_EQ(log.CountContaining("limit upload bandwidth"), 0u);
    EXPECT_EQ(log.Count(TRACE_INFO, "Server Policy set to limit download bandwidth to 800 kbps"), 1u);

    policy.uploadCapKbps = 1000;
    // An absent download cap keeps the 800 set above. ApplyPolicyBandwidthCaps touches only the
    // caps, so the pause timeout stays 0, while the changed upload cap logs one line.
    policy.downloadCapKbps.reset();
    config.ApplyPolicyBandwidthCaps(policy);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 1000);
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 800);
    EXPECT_EQ(log.Count(TRACE_INFO, "Server Policy set to limit upload bandwidth to 1000 kbps"), 1u);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
}

TEST_F(ConfigManagerRuntimeTest, AbortPausesBothDirectionsAndAppliesNothingElse) {
    // This policy also asks for no pauses and a 300 kbps upload cap, so the checks show that abort
    // overrides both: each pause becomes 60 seconds, the cap stays at 10000 and uploadsPaused is
    // false.
    ServerPolicy policy = Pause(false, false, 5);
    policy.abort = true;
    policy.uploadCapKbps = 300;
    const ServerPolicyOutcome outcome = config.ApplyServerPolicy(policy);
    EXPECT_TRUE(outcome.aborted);
    EXPECT_FALSE(outcome.uploadsPaused);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 60);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 60);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 10000);
    EXPECT_EQ(log.Count(TRACE_INFO, "Server Policy set to ABORT"), 1u);
}

TEST_F(ConfigManagerRuntimeTest, PausesFollowTheFlags) {
    // Five minutes become 300 seconds, and only the upload pause is set.
    ServerPolicyOutcome outcome = config.ApplyServerPolicy(Pause(true, false, 5));
    EXPECT_FALSE(outcome.aborted);
    EXPECT_TRUE(outcome.uploadsPaused);
    EXPECT_EQ(outcome.pauseSeconds, 300);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 300);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 0);
    EXPECT_EQ(log.Count(TRACE_INFO, "Server Policy set to pause uploads for 300 seconds"), 1u);

    // A policy without pause flags leaves the pauses as they are.
    outcome = config.ApplyServerPolicy(ServerPolicy{});
    EXPECT_FALSE(outcome.uploadsPaused);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 300);

    // The upload flag is present and false here, so the earlier 300-second upload pause is cleared
    // while the download pause becomes 2 × 60 = 120.
    outcome = config.ApplyServerPolicy(Pause(false, true, 2));
    EXPECT_FALSE(outcome.uploadsPaused);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 120);
    EXPECT_EQ(log.Count(TRACE_INFO, "Server Policy set to pause downloads for 120 seconds"), 1u);

    // Both flags present and false end both pauses.
    config.ApplyServerPolicy(Pause(false, false, 2));
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 0);
    // Every policy in this test carried retry minutes, so no assertion line about them was logged.
    EXPECT_EQ(log.AssertionCount("clientPolicy.has_retry_in_minutes()"), 0u);
}

TEST_F(ConfigManagerRuntimeTest, PauseWithoutRetryMinutesLogsAndPausesForZeroSeconds) {
    config.SetPauseUploadTimeout(300);
    // With no retry minutes the pause still takes effect, for 0 seconds, which replaces the 300
    // set above. The missing value shows up once in the log's assertion count.
    const ServerPolicyOutcome outcome = config.ApplyServerPolicy(Pause(true, true, std::nullopt));
    EXPECT_EQ(log.AssertionCount("clientPolicy.has_retry_in_minutes()"), 1u);
    EXPECT_TRUE(outcome.uploadsPaused);
    EXPECT_EQ(outcome.pauseSeconds, 0);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 0);
}

TEST_F(ConfigManagerRuntimeTest, HugeAndNegativeRetryMinutesAreClamped) {
    struct Case {
        std::optional<int32_t> minutes;
        int seconds;
    };
    // PolicyPauseSeconds multiplies by 60 and clamps to 0..INT_MAX. INT_MAX / 60 is 35791394,
    // which gives 2147483640. One more minute gives 35791395 × 60 = 2147483700, which exceeds
    // INT_MAX = 2147483647 and is clamped.
    const std::vector<Case> cases = {
        {std::nullopt, 0},
        {0, 0},
        {1, 60},
        {-3, 0},
        {INT_MIN, 0},
        {INT_MAX / 60, (INT_MAX / 60) * 60},
        {INT_MAX / 60 + 1, INT_MAX},
        {INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        // An absent value is printed as -1 in failure messages.
        EXPECT_EQ(ConfigManager::PolicyPauseSeconds(c.minutes), c.seconds) << c.minutes.value_or(-1);
    }

    // The clamped value reaches both pause timeouts unchanged.
    ServerPolicyOutcome outcome = config.ApplyServerPolicy(Pause(true, true, INT_MAX));
    EXPECT_EQ(outcome.pauseSeconds, INT_MAX);
    EXPECT_EQ(config.GetPauseUploadTimeout(), INT_MAX);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), INT_MAX);

    outcome = config.ApplyServerPolicy(Pause(true, false, -10));
    EXPECT_EQ(outcome.pauseSeconds, 0);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
}

TEST(BandwidthKbpsPerThreadTest, SmallestCapSplitAcrossThreads) {
    struct Case {
        uint32_t configured;
        int policy;
        int user;
        uint32_t threads;
        unsigned int expected;
    };
    // Each rate is the smallest of the three caps divided by the thread count, rounded down. With
    // caps 10000, 1000 and 600 over two threads the result is 600 / 2 = 300; with a user cap of
    // 1000 over three threads it is 1000 / 3 = 333.
    const std::vector<Case> cases = {
        {10000, 10000, INT_MAX, 2, 5000},                              // built-in upload values
        {20000, 20000, INT_MAX, 1, 20000},                             // built-in download values
        {10000, 1000, 600, 2, 300},        {10000, 1000, -1, 2, 500},  // a negative user cap counts as unlimited
        {10000, -7, 800, 2, 400},                                      // and so does a negative policy cap
        {10000, 10000, 1000, 3, 333},                                  // rounded down
        {10000, 10000, INT_MAX, 0, 10000},                             // no threads configured: one
        {0, 10000, INT_MAX, 2, 0},  // 0 is no cap
        {128, 10000, INT_MAX, 200, 1},  // a real cap shared thinner than 1 kbps still limits         {UINT32_MAX, INT_MAX, -1, 1, static_cast<unsigned int>(INT_MAX)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigManager::BandwidthKbpsPerThread(c.configured, c.policy, c.user, c.threads), c.expected)
            << c.configured << " " << c.policy << " " << c.user << " " << c.threads;
    }
}

TEST_F(ConfigManagerRuntimeTest, PerThreadRatesReadEveryCapAtTheCall) {
    // GetUploadBandwidthKbpsPerThread reads the policy cap, the user cap and the configured thread
    // count at each call, so each change below shows in the next result. A user cap of 600 over
    // two threads gives 300; an unlimited user cap leaves 1000 / 2 = 500; zero threads counts as
    // one.
    config.SetPolicyUploadBandwidthKbps(1000);
    ASSERT_TRUE(config.SetUserAllowedBandwidthKbps(600));
    EXPECT_EQ(config.GetUploadBandwidthKbpsPerThread(), 300u);
    ASSERT_TRUE(config.SetUserAllowedBandwidthKbps(-1));
    EXPECT_EQ(config.GetUploadBandwidthKbpsPerThread(), 500u);

    config._configXml.ServerConfig.MusicUploadThreads = 0;
    EXPECT_EQ(config.GetUploadBandwidthKbpsPerThread(), 1000u);

    config.SetPolicyDownloadBandwidthKbps(900);
    config._configXml.ServerConfig.MusicDownloadThreads = 2;
    EXPECT_EQ(config.GetDownloadBandwidthKbpsPerThread(), 450u);
    // Lowering the configured download maximum to 100 makes it the smallest cap, so the result is
    // 100 / 2 = 50.
    config._configXml.ServerConfig.MaxDownloadBandwidthKbps = 100;
    EXPECT_EQ(config.GetDownloadBandwidthKbpsPerThread(), 50u);
}

}  // namespace
