// The two upload streams: a file read from disk, and the transcoder's output as a byte stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <numeric>
#include <vector>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TranscoderTestSupport.h"
#include "base/Trace.h"
#include "engine/MusicFileInputStream.h"
#include "engine/TranscoderInputStream.h"

namespace {

ZynFilePath PathOf(const std::string& path) { return ZynFilePath(ZynUtf8String(path)); }

// Ten bytes read in 4-byte pieces come back as 4, 4, 2 and then 0 at the end; a seek then moves
// the position back so that the same stream can be read again.
TEST(MusicFileInputStreamTest, ReadsInPiecesThenGivesZeroAtTheEnd) {
    testsupport::ScratchFolder folder;
    const std::string path = folder / "ten.bin";
    transcodertest::WriteFile(path, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    // The third argument, false, keeps the file on disk after the stream is destroyed (see
    // DeleteWhenDoneRemovesTheFileOnlyWhenAsked).
    MusicFileInputStream stream(PathOf(path), 10, false);
    EXPECT_EQ(stream.size(), 10);
    EXPECT_EQ(stream.estimatedSize(), 10);
    char buffer[4];
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(stream.read(buffer, 4));
    }
    EXPECT_EQ(results, (std::vector<int>{4, 4, 2, 0}));
    // The third read wrote only '8' and '9' into the first two slots, and the zero-length read
    // wrote nothing, so buffer[0] still holds '8'.
    EXPECT_EQ(buffer[0], '8');

    ASSERT_EQ(stream.seek(3), 0);
    ASSERT_EQ(stream.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // A null buffer gives -1 even though bytes 7..9 are still unread.
    EXPECT_EQ(stream.read(nullptr, 4), -1);
}

TEST(MusicFileInputStreamTest, MissingFileGivesMinusOneAndLogsTheError) {
    testsupport::LogCapture log;
    testsupport::ScratchFolder folder;
    const std::string path = folder / "missing.mp3";
    MusicFileInputStream stream(PathOf(path), 100, false);
    char buffer[4];
    // With no file to open, both read and seek fail with -1, yet the open error is logged exactly
    // once across the two calls.
    EXPECT_EQ(stream.read(buffer, 4), -1);
    EXPECT_EQ(stream.seek(0), -1);
    EXPECT_EQ(log.Count(TRACE_ERROR, "Error " + std::to_string(ENOENT) + " opening file <" + path + ">"), 1u)
        << log.Dump();
}

TEST(MusicFileInputStreamTest, DeleteWhenDoneRemovesTheFileOnlyWhenAsked) {
    testsupport::ScratchFolder folder;
    const std::string kept = folder / "kept.mp3";
    const std::string removed = folder / "removed.mp3";
    transcodertest::WriteFile(kept, {'a'});
    transcodertest::WriteFile(removed, {'a'});
    { MusicFileInputStream stream(PathOf(kept), 1, false); }
    { MusicFileInputStream stream(PathOf(removed), 1, true); }
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(removed));
}

// Hands out numbered buffers of a fixed size: byte i of the whole output is (i mod 251).
class FakeTranscoder : public MusicTranscoder {
public:
    // calls points at the test's counter, which lets a test see how many buffers the stream
    // pulled.
    FakeTranscoder(int bufferSize, int buffers, bool failAtEnd, int* calls)
        : MusicTranscoder(ZynFilePath(u"/music/source.flac"), FILETYPE_FLAC, 0, 2, 44100, 128, 0, 0),
          _bufferSize(bufferSize),
          _buffers(buffers),
          _failAtEnd(failAtEnd),
          _calls(calls) {}

    bool Init(long, int) override { return true; }

    // Each call hands out the next buffer until _buffers have been given; after that it marks the
    // end, copies _failAtEnd into _failed, and returns nullptr with size 0.
    char* GetNextBuffer(int& size) override {
        ++*_calls;
        size = 0;
        if (_given == _buffers) {
            _ended = true;
            _failed = _failAtEnd;
            return nullptr;
        }
        char* buffer = new char[_bufferSize];
        for (int i = 0; i < _bufferSize; ++i) {
            // Buffer k at offset i holds (k*bufferSize + i) mod 251, computed in long long so that
            // large counts cannot overflow int; for example, buffer 1 of 6000 bytes starts with
            // 6000 % 251 = 227.
            buffer[i] = static_cast<char>((static_cast<long long>(_given) * _bufferSize + i) % 251);
        }
        ++_given;
        ReplaceOutputBuffer(buffer);
        size = _bufferSize;
        return buffer;
    }

private:
    int _bufferSize;
    int _buffers;
    bool _failAtEnd;
    int* _calls;
    int _given = 0;
};

// Mirrors the formula in GetNextBuffer, so a test can name the byte expected at any absolute
// output position.
char ByteAt(long long position) { return static_cast<char>(position % 251); }

TEST(TranscoderInputStreamTest, DeliversTheRestOfABufferBeforeAskingForTheNext) {
    int calls = 0;
    // size() is -1 because the output length is not known ahead of time; estimatedSize() only
    // repeats the value passed here.
    TranscoderInputStream stream(new FakeTranscoder(6000, 3, false, &calls), 123456);
    EXPECT_EQ(stream.size(), -1);
    EXPECT_EQ(stream.estimatedSize(), 123456);
    EXPECT_EQ(ZynUtf8String(stream.filePath()), ZynUtf8String("/music/source.flac"));
    std::vector<char> buffer(4096);
    EXPECT_EQ(stream.read(buffer.data(), 4096), 4096);
    EXPECT_EQ(calls, 1);
    // Only the 1904 bytes left in the first 6000-byte buffer come back, and no new buffer is
    // fetched to fill the request.
    EXPECT_EQ(stream.read(buffer.data(), 4096), 1904);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(buffer[0], ByteAt(4096));
    EXPECT_EQ(stream.read(buffer.data(), 4096), 4096);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(buffer[0], ByteAt(6000));
}

TEST(TranscoderInputStreamTest, EndGivesZeroAndFailureGivesMinusOne) {
    for (bool fails : {false, true}) {
        int calls = 0;
        TranscoderInputStream stream(new FakeTranscoder(100, 2, fails, &calls), 0);
        std::vector<char> buffer(100);
        EXPECT_EQ(stream.read(buffer.data(), 100), 100);
        EXPECT_EQ(stream.read(buffer.data(), 100), 100);
        // Once both buffers are used up, a clean end reads as 0 and a failed end reads as -1, and
        // a repeated read gives the same answer.
        EXPECT_EQ(stream.read(buffer.data(), 100), fails ? -1 : 0) << "failing transcoder: " << fails;
        EXPECT_EQ(stream.read(buffer.data(), 100), fails ? -1 : 0);
    }
}

TEST(TranscoderInputStreamTest, ForwardSeekKeepsTheBufferThatHoldsThePosition) {
    int calls = 0;
    TranscoderInputStream stream(new FakeTranscoder(6000, 5, false, &calls), 0);
    // With 6000-byte buffers, position 10000 lies at offset 4000 of the second buffer
    // (6000..11999), so exactly two buffers are pulled.
    ASSERT_GE(stream.seek(10000), 0);
    EXPECT_EQ(calls, 2);
    std::vector<char> buffer(4096);
    // The rest of the second buffer, from its offset 4000, comes before anything new.
    EXPECT_EQ(stream.read(buffer.data(), 4096), 2000);
    EXPECT_EQ(buffer[0], ByteAt(10000));
    EXPECT_EQ(calls, 2);

    // Inside the pending part, and across it into later buffers.
    ASSERT_EQ(stream.read(buffer.data(), 100), 100);  // 12000..12099 pending up to 18000
    ASSERT_GE(stream.seek(12500), 0);
    ASSERT_EQ(stream.read(buffer.data(), 1), 1);
    EXPECT_EQ(buffer[0], ByteAt(12500));
    // Buffer 4 covers 24000..29999; five buffers end at 29999, which is why 30000 below is past
    // the end.
    ASSERT_GE(stream.seek(25000), 0);
    ASSERT_EQ(stream.read(buffer.data(), 1), 1);
    EXPECT_EQ(buffer[0], ByteAt(25000));

    EXPECT_EQ(stream.seek(100), -1) << "backwards";
    EXPECT_EQ(stream.seek(30000), -1) << "past the end";
}

TEST(TranscoderInputStreamTest, AbortCheckStopsASeek) {
    int calls = 0;
    int checks = 0;
    // The check returns true on its fourth call; the seek gives up there with three buffers
    // fetched, far short of 900000.
    TranscoderInputStream stream(new FakeTranscoder(1000, 1000, false, &calls), 0, [&checks] { return ++checks > 3; });
    EXPECT_EQ(stream.seek(900000), -1);
    EXPECT_EQ(calls, 3);
}

}  // namespace
