// Replies as the service sends them, read and stored in the configuration's run-time values the way
// the sign-in session and the engine do it.
#include <gtest/gtest.h>

#include <memory>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "WireBytes.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "platform/MemoryPreferenceStore.h"
#include "platform/SecretProtector.h"
#include "proto/UploadReplies.h"

namespace {

namespace wmb = wireless_mobiro_brisko;
using prototest::Hex;

// Each test gets a fresh scratch folder and configuration; LogCaptureTest supplies the log whose
// assertion count one test reads.
class ReplyToRuntimeValuesTest : public testsupport::LogCaptureTest {
protected:
    // The configuration gets a preference store held in memory, with its key file inside the
    // scratch folder.
    void SetUp() override {
        config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
            std::make_shared<MemoryPreferenceStore>(), std::make_shared<SecretProtector>(folder / "secret.key")));
    }

    // Declared before config, so it is built first and destroyed last, outliving the configuration
    // whose key file path points into it.
    testsupport::ScratchFolder folder;
    ConfigManager config;
};

TEST_F(ReplyToRuntimeValuesTest, EnginePolicyPausesUploadsAndCapsTheRate) {
    // GETJOBS_RESPONSE with a policy: pause_uploads, retry_in_minutes 5, bandwidth_cap_kbps 700.
    wmb::UploadResponse response;
    ASSERT_TRUE(ParseUploadResponse(Hex("08 05 32 07 08 01 18 05 20 bc 05 3a 02 10 01"), response));
    ASSERT_TRUE(response.has_policy());
    const ServerPolicyOutcome outcome = config.ApplyServerPolicy(ReadServerPolicy(response.policy()));
    EXPECT_TRUE(outcome.uploadsPaused);
    // Five retry minutes become 5 × 60 = 300 seconds; the download pause stays 0 because only
    // uploads were paused.
    EXPECT_EQ(outcome.pauseSeconds, 300);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 300);
    EXPECT_EQ(config.GetPauseDownloadTimeout(), 0);
    EXPECT_EQ(config.GetPolicyUploadBandwidthKbps(), 700);
    // The per-thread rate is expected at half the 700 kbps cap.
    EXPECT_EQ(config.GetUploadBandwidthKbpsPerThread(), 350u);
}

TEST_F(ReplyToRuntimeValuesTest, PauseWithoutRetryMinutesFromTheWire) {
    wmb::UploadResponse response;
    ASSERT_TRUE(ParseUploadResponse(Hex("08 05 32 02 08 01 3a 02 10 01"), response));
    const ServerPolicyOutcome outcome = config.ApplyServerPolicy(ReadServerPolicy(response.policy()));
    // A missing retry_in_minutes is reported as one logged assertion rather than a failed parse,
    // and the pause still applies with 0 seconds.
    EXPECT_EQ(log.AssertionCount("clientPolicy.has_retry_in_minutes()"), 1u);
    EXPECT_TRUE(outcome.uploadsPaused);
    EXPECT_EQ(outcome.pauseSeconds, 0);
}

TEST_F(ReplyToRuntimeValuesTest, AuthorisationReplyAppliesOnlyTheCaps) {
    // AUTH_RESPONSE, OK, with a policy that pauses uploads and caps downloads at 900.
    wmb::UploadResponse response;
    ASSERT_TRUE(ParseUploadResponse(Hex("08 06 32 07 08 01 18 05 30 84 07 58 08"), response));
    EXPECT_EQ(ReadUpAuthAnswer(response).outcome, UpAuthOutcome::Authorized);
    // Only the caps are applied for an authorisation reply, so the download cap of 900 takes
    // effect while the policy's pause leaves the upload timeout at 0.
    config.ApplyPolicyBandwidthCaps(ReadServerPolicy(response.policy()));
    EXPECT_EQ(config.GetPolicyDownloadBandwidthKbps(), 900);
    EXPECT_EQ(config.GetPauseUploadTimeout(), 0);
}

TEST_F(ReplyToRuntimeValuesTest, ClientStateWithoutTotalMakesTheTotalTheSongsInTheLibrary) {
    // CLIENT_STATE_RESPONSE: locker_track_limit 20000, user_songs_in_locker 1234,
    // track_size_limit_in_mb 300 and nothing else.
    wmb::UploadResponse response;
    ASSERT_TRUE(ParseUploadResponse(Hex("08 07 42 0a 08 a0 9c 01 10 d2 09 18 ac 02"), response));
    config.StoreClientState(ReadClientStateAnswer(response.clientstate_response()));
    EXPECT_EQ(config.GetLockerTrackLimit(), 20000);
    EXPECT_EQ(config.GetUserSongsInLocker(), 1234);
    EXPECT_EQ(config.GetTrackSizeLimitInMb(), 300);
    // With no total on the wire, the stored total falls back to the songs in the library, 1234;
    // purchased-since stays 0.
    EXPECT_EQ(config.GetTotalTrackCount(), 1234);
    EXPECT_EQ(config.GetUserPurchasedTracksSince(), 0);
}

}  // namespace
