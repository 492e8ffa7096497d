// Our own reader of MPEG-4 files (the box tree of M4A, M4B and MP4 audio): what the M4A tag reader
// needs (brand, tracks, the first audio track's stream values, the metadata items, cover art and
// the mdat box) and what the AAC decoder of the transcoder needs (the samples of the first audio
// track). Opening checks the whole part of the tree that is used, so every later read stays
// within the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ZynString.h"

class Mp4File {
public:
    Mp4File();
    ~Mp4File();
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    // Opens the file through the port layer and reads and checks its box tree. False when the file
    // cannot be opened or the tree is faulty; a fault logs a warning that names the box type and
    // its offset. `display` only goes into log lines.
    bool Open(const ZynFilePath& path, const std::string& display);

    // --- The file ---
    // The open file and its size, for hashing its audio without opening it again.
    FILE* OpenFile() const { return _file.get(); }
    uint64_t FileSize() const { return _fileSize; }
    // The major brand of the "ftyp" box; empty without one.
    const std::string& MajorBrand() const { return _majorBrand; }
    // The first top-level "mdat" box: its start (header included) and its end offset.
    bool MdatRange(uint64_t& start, uint64_t& end) const;

    // --- Tracks ---
    uint32_t TrackCount() const { return static_cast<uint32_t>(_tracks.size()); }
    // The first track's first sample entry is an Apple Lossless ("alac") entry.
    bool FirstTrackIsAppleLossless() const;
    // Whether there is an audio track: the first "trak" whose handler ("mdia/hdlr") is "soun".
    bool HasAudioTrack() const { return _audio >= 0; }

    // --- The first audio track (0, empty or -1 without one) ---
    uint32_t TimeScale() const;
    uint64_t Duration() const;    // in the track's time scale ("mdhd", version 0 or 1)
    uint64_t DurationMs() const;  // Duration × 1000 / TimeScale, truncated
    // Bits per second: the esds average bit rate when it is not 0, else the sample bytes × 8000 /
    // the duration in ms (0 when that is 0).
    uint32_t BitRate() const;
    // The decoder-specific info of the esds (the AAC audio specific configuration); empty without.
    const std::string& EsConfiguration() const;
    // The esds object type (0x40 MPEG-4 audio). An esds is read only inside an "mp4a" entry, so a
    // protected entry ("drms", "enca") answers 0.
    uint8_t EsdsObjectType() const;
    // The audio object type of the decoder-specific info (5 bits, 31 escaping to 32 + the next 6);
    // 0 when the object type is not 0x40 or there is no info.
    uint8_t Mpeg4AudioType() const;
    // The channel count of the sound sample entry (versions 0, 1 and 2); -1 without one.
    int AudioChannels() const;
    // The type of the first sample entry ("mp4a", "alac", "drms", ...); empty without one.
    std::string SampleEntryType() const;

    // --- Samples of the first audio track, for decoding ---
    uint32_t SampleCount() const;
    uint32_t MaxSampleSize() const;
    // Reads sample n (1-based). False for a sample that does not exist or does not lie within the
    // file.
    bool ReadSample(uint32_t n, std::string& bytes) const;
    // The sample (1-based) that holds the time (in the track's time scale); 0 past the end.
    uint32_t SampleAtTime(uint64_t time) const;
    // The sync sample at or before sample n; every sample is one when the track has no "stss".
    // 0 when there is none.
    uint32_t SyncSampleAtOrBefore(uint32_t n) const;

    // --- Metadata items ("moov/udta/meta/ilst") ---
    // The UTF-8 text of an item (four bytes of name, "\xA9nam" and the like). False when the item
    // is absent; an invalid UTF-8 text gives true with an empty text.
    bool ItemText(const char* name, std::string& out) const;
    // The leading big-endian integer of an item's value (1, 2, 4 or 8 bytes).
    bool ItemInteger(const char* name, uint64_t& value) const;
    // "trkn" and "disk": the number and the count.
    bool ItemPair(const char* name, uint16_t& number, uint16_t& count) const;
    // The genre: a numeric "gnre" n names the standard genre n − 1; otherwise the "\xA9gen" text.
    bool Genre(std::string& out) const;
    // The cover-art values of "covr", and the first one's bytes (read on request) and position.
    uint32_t CoverArtCount() const { return static_cast<uint32_t>(_covers.size()); }
    bool CoverArt(std::string& bytes) const;
    bool CoverArtPosition(uint64_t& position, uint32_t& size) const;

private:
    struct Track {
        std::string handler;  // "soun", "vide", ...
        uint32_t timeScale = 0;
        uint64_t duration = 0;
        std::string entryType;  // the first sample entry's type
        int channels = -1;
        uint8_t objectType = 0;
        uint32_t avgBitrate = 0;
        std::string decoderInfo;
        uint32_t constantSampleSize = 0;
        uint32_t sampleCount = 0;
        std::vector<uint32_t> sampleSizes;                     // when the size is not constant
        std::vector<std::pair<uint32_t, uint32_t>> chunkRuns;  // first chunk, samples per chunk
        std::vector<uint64_t> chunkOffsets;
        std::vector<std::pair<uint32_t, uint32_t>> timeToSample;  // count, delta
        std::vector<uint32_t> syncSamples;
        bool hasSyncTable = false;
    };
    struct Item {
        uint32_t dataType = 0;  // the well-known type of the first data box
        std::string value;
    };
    struct Box;

    bool Fault(const Box& box, const char* why) const;
    bool ReadHeader(uint64_t at, uint64_t end, bool topLevel, Box& box) const;
    bool Load(uint64_t offset, uint64_t size, std::string& out) const;
    bool ParseMoov(const Box& moov);
    bool ParseTrak(const Box& trak, Track& track);
    bool ParseMdia(const Box& mdia, Track& track);
    bool ParseStbl(const Box& stbl, Track& track);
    bool ParseSampleEntries(const Box& stsd, Track& track);
    bool ParseEsds(const Box& esds, Track& track);
    bool ParseUdta(const Box& udta);
    bool ParseIlst(const Box& ilst);
    const Track* AudioTrack() const { return _audio >= 0 ? &_tracks[static_cast<size_t>(_audio)] : nullptr; }
    uint32_t SampleSize(const Track& track, uint32_t n) const;
    const Item* FindItem(const char* name) const;

    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> _file;
    uint64_t _fileSize = 0;
    std::string _display;
    std::string _majorBrand;
    std::vector<Track> _tracks;
    int _audio = -1;
    std::vector<std::pair<std::string, Item>> _items;
    std::vector<std::pair<uint64_t, uint64_t>> _covers;  // offset and size of each cover value
    bool _hasMdat = false;
    uint64_t _mdatStart = 0;
    uint64_t _mdatEnd = 0;
};

// The helpers of the M4A reader. Each logs the assertion "handle" and answers false (or 0) when
// given no file.
bool isFtypM4a(const Mp4File* handle);   // the major brand is "M4A " (case ignored)
bool isFtypMp42(const Mp4File* handle);  // the major brand is "mp42" (case ignored)
bool isAppleLossless(const Mp4File* handle);
bool GetMdatAtomPosition(const Mp4File* handle, uint64_t& start, uint64_t& end);
bool GetAlbumArtPosition(const Mp4File* handle, unsigned& position, unsigned& size);
