// The upload service's sample endpoint: every track sample is checked as the service would check
// it (its signature is the one the metadata endpoint gave the challenge; the sample is MP3 of at
// most 128 kbps and about as long as the challenged stretch, clamped to the track) and answered per
// track. A sample that passes is MATCHED unless a test scripted another verdict for its hash
// (FakeUploads::sampleAnswers); a wrong signature gets INVALID_SIGNATURE, an unusable sample
// PERMANENT_ERROR. What was found is kept in FakeUploads::samples.
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "FakeService.h"
#include "ProtobufReplies.h"
#include "upload.pb.h"

namespace fakeservice {

using namespace wireless_mobiro_brisko;

namespace {

constexpr int kMaxSampleKbps = 128;
constexpr double kLengthToleranceSeconds = 1.0;

struct Mpg123Deleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

// Decodes the bytes frame by frame; fills the check's mp3, maxKbps and seconds.
void DecodeSample(const std::string& bytes, SampleCheck& check) {
    if (bytes.empty()) {
        return;
    }
    int error = 0;
    std::unique_ptr<mpg123_handle, Mpg123Deleter> handle(mpg123_new(nullptr, &error));
    if (!handle) {
        return;
    }
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(handle.get()) != MPG123_OK ||
        mpg123_feed(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != MPG123_OK) {
        return;
    }
    long rate = 0;
    int channels = 0;
    int64_t frames = 0;
    bool layer3 = true;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t size = 0;
        const int result = mpg123_decode_frame(handle.get(), &number, &audio, &size);
        if (result == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            continue;
        }
        if (result != MPG123_OK) {
            break;
        }
        mpg123_frameinfo info{};
        if (mpg123_info(handle.get(), &info) == MPG123_OK) {
            check.maxKbps = std::max(check.maxKbps, info.bitrate);
            layer3 = layer3 && info.layer == 3;
        }
        if (channels > 0) {
            frames += static_cast<int64_t>(size / (sizeof(int16_t) * static_cast<size_t>(channels)));
        }
    }
    check.mp3 = layer3 && rate > 0 && frames > 0;
    check.seconds = check.mp3 ? static_cast<double>(frames) / static_cast<double>(rate) : 0;
}

// Whole seconds of the challenged stretch that the track holds.
int ExpectedSeconds(const ChallengeInfo& challenge, const Track& track) {
    const int64_t start = std::max<int64_t>(challenge.start_millis(), 0) / 1000;
    int64_t end = start + std::max<int64_t>(challenge.duration_millis(), 0) / 1000;
    if (track.duration_millis() > 0) {
        end = std::min<int64_t>(end, track.duration_millis() / 1000);
    }
    return static_cast<int>(std::max<int64_t>(end - start, 0));
}

}  // namespace

SampleCheck CheckTrackSample(const TrackSample& sample) {
    SampleCheck check;
    const ChallengeInfo& challenge = sample.signed_challenge_info().challenge_info();
    check.hash = challenge.client_track_id();
    check.signatureValid = !check.hash.empty() && sample.track().client_id() == check.hash &&
                           sample.signed_challenge_info().signature() == FakeUploads::Signature(challenge);
    check.expectedSeconds = ExpectedSeconds(challenge, sample.track());
    DecodeSample(sample.sample(), check);
    if (sample.sample().empty()) {
        check.sampleValid = check.expectedSeconds == 0;
    } else {
        check.sampleValid = check.mp3 && check.maxKbps <= kMaxSampleKbps &&
                            std::fabs(check.seconds - check.expectedSeconds) <= kLengthToleranceSeconds;
    }
    return check;
}

namespace {

Reply Sample(FakeService& service, const RecordedRequest& request) {
    UploadSampleRequest parsed;
    if (!parsed.ParseFromString(request.body)) {
        return Reply{400, {}, "unparsable UploadSampleRequest", "text/plain"};
    }
    // Decoding happens before the store is locked.
    std::vector<SampleCheck> checks;
    for (const TrackSample& sample : parsed.track_sample()) {
        checks.push_back(CheckTrackSample(sample));
    }
    FakeUploads& uploads = service.uploads();
    auto lock = uploads.Lock();
    UploadResponse response;
    response.set_response_type(UploadResponse::SAMPLE_RESPONSE);
    UploadSampleResponse* reply = response.mutable_sample_response();
    for (SampleCheck& check : checks) {
        TrackSampleResponse* entry = reply->add_track_sample_response();
        entry->set_client_track_id(check.hash);
        if (!check.signatureValid) {
            check.answered = TrackSampleResponse::INVALID_SIGNATURE;
        } else if (!check.sampleValid) {
            check.answered = TrackSampleResponse::PERMANENT_ERROR;
        } else {
            bool withServerId = true;
            if (std::optional<TrackAnswer> scripted = FakeUploads::TakeAnswer(uploads.sampleAnswers, check.hash)) {
                check.answered = scripted->code;
                withServerId = scripted->code != TrackSampleResponse::UPLOAD_REQUESTED || scripted->withServerId;
            }
            if (withServerId && check.answered != TrackSampleResponse::TRANSIENT_ERROR) {
                entry->set_server_track_id(uploads.TrackServerId(check.hash));
            }
        }
        entry->set_response_code(check.answered);
        uploads.NoteAnswer(check.hash, check.answered);
        uploads.samples.push_back(check);
    }
    uploads.AttachPolicy(response);
    return ProtobufReply(response);
}

}  // namespace

void RegisterSampleEndpoints(FakeService& service) {
    FakeService* fake = &service;
    service.Route("POST", "/upqv/sample", [fake](const RecordedRequest& request) { return Sample(*fake, request); });
}

}  // namespace fakeservice
