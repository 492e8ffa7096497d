// An upload stream over the MP3 that a transcoder produces on the fly; its length is not known in
// advance.
#pragma once

#include <functional>
#include <memory>

#include "engine/transcoder/MusicTranscoder.h"
#include "service/PeltaClientInputStream.h"

class TranscoderInputStream : public PeltaClientInputStream {
public:
    // Takes ownership of a transcoder that its creator has initialised. sizeEstimate is what
    // estimatedSize answers. A forward seek transcodes up to the position; it gives up with -1 as
    // soon as mustAbort (when given) answers true, so that a resumed upload cannot hold up shutdown.
    TranscoderInputStream(MusicTranscoder* transcoder, int sizeEstimate, std::function<bool()> mustAbort = {});
    ~TranscoderInputStream() override;

    // Bytes of the pending buffer first, else of the transcoder's next buffer; 0 at the end of the
    // transcoded data, -1 when the transcoding failed.
    int read(char* buffer, int count) override;
    // Forward only: -1 for a position before the current one, at or beyond the end, or on abort.
    int seek(int position) override;
    int size() override { return _size; }
    ZynFilePath filePath() override;
    int estimatedSize() override { return _sizeEstimate; }
    std::string failureReason() override;

    TranscoderInputStream(const TranscoderInputStream&) = delete;
    TranscoderInputStream& operator=(const TranscoderInputStream&) = delete;

private:
    // What the stream answers when the transcoder has no more buffers.
    int EndResult() const;
    // The transcoder's next buffer. Its failure is told once, by whoever reads the stream and
    // names the file (failureReason): what the decoder and encoder say of it goes to DEBUG.
    const char* NextBuffer(int& size);

    std::unique_ptr<MusicTranscoder> _transcoder;
    const char* _pending = nullptr;
    long long _position = 0;
    int _pendingOffset = 0;
    int _pendingBytes = 0;
    int _size = -1;
    int _sizeEstimate;
    std::function<bool()> _mustAbort;
};
