// The transcoder interface: turns a music file into a stream of MP3 bytes, one buffer at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/XFileType.h"
#include "base/ZynString.h"

class MusicTranscoder {
public:
    virtual ~MusicTranscoder();

    // Prepares decoding and encoding. musicStart is the byte offset at which the audio data starts
    // in the source (after a leading tag) and bitRateKbps the source's bit rate; only the MP3
    // decoder uses them, to find the start of a range.
    virtual bool Init(long musicStart, int bitRateKbps) = 0;

    // The next MP3 bytes, owned by the transcoder and valid until the next call; null with size 0
    // when there are no more, either because the audio ended or because the conversion failed
    // (HasFailed tells which).
    virtual char* GetNextBuffer(int& size) = 0;

    // True once the conversion has failed; the output then ends without the rest of the audio.
    bool HasFailed() const { return _failed; }
    // Why Init or the conversion failed, in words ("the file ends before its last sample").
    const std::string& FailureReason() const { return _failureReason; }
    // True once no further buffer will come.
    bool HasEnded() const { return _ended; }
    // The bit rate (kbps) of the MP3 that is produced, known once Init has succeeded; 0 before.
    int OutputBitRateKbps() const { return _outputBitRateKbps; }

    const ZynFilePath& SourcePath() const { return _sourcePath; }
    XFileType SourceFileType() const { return _sourceFileType; }

protected:
    MusicTranscoder(const ZynFilePath& sourcePath, XFileType sourceFileType, unsigned sourceDurationInSeconds,
                    uint16_t sourceNumberOfChannels, unsigned sourceSamplingInHertz, uint16_t destBitRateKbps,
                    unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);

    // Makes the buffer (allocated with new[]) the current output, freeing the previous one.
    void ReplaceOutputBuffer(char* buffer);

    ZynFilePath _sourcePath;
    XFileType _sourceFileType;
    unsigned _sourceDurationInSeconds;
    uint16_t _sourceNumberOfChannels;
    unsigned _sourceSamplingInHertz;
    XFileType _destFileType = FILETYPE_MP3;
    uint16_t _destBitRateKbps;
    unsigned _startOfRangeInSeconds;
    unsigned _endOfRangeInSeconds;
    bool _ended = false;
    bool _failed = false;
    std::string _failureReason;
    int _outputBitRateKbps = 0;
    char* _outputBuffer = nullptr;

public:
    MusicTranscoder(const MusicTranscoder&) = delete;
    MusicTranscoder& operator=(const MusicTranscoder&) = delete;
};

// A new transcoder from the source file to MP3, or null when memory runs out. A range of whole
// seconds (start, end) selects part of the file; both 0 convert the whole file.
MusicTranscoder* CreateMusicTranscoder(const ZynFilePath& sourcePath, XFileType sourceFileType,
                                       unsigned sourceDurationInSeconds, uint16_t sourceNumberOfChannels,
                                       unsigned sourceSamplingInHertz, uint16_t destBitRateKbps,
                                       unsigned startOfRangeInSeconds, unsigned endOfRangeInSeconds);
