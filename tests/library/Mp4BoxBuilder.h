// Writes MPEG-4 files box by box with exact offsets, for the M4A reader's tests: brands, tracks,
// sample entries with their esds, sample tables, metadata items, cover art and the mdat box.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mediatest {

inline std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string Be64(uint64_t v) { return Be32(static_cast<uint32_t>(v >> 32)) + Be32(static_cast<uint32_t>(v)); }

// The 32-bit size counts the 8-byte header, so an empty "free" box is 00 00 00 08 followed by
// "free".
inline std::string Box(const std::string& type, const std::string& content) {
    return Be32(static_cast<uint32_t>(8 + content.size())) + type + content;
}
// A version byte and 24 bits of flags (Be32 without its first byte) come before the content.
inline std::string FullBox(const std::string& type, int version, uint32_t flags, const std::string& content) {
    return Box(type, std::string(1, static_cast<char>(version)) + Be32(flags).substr(1) + content);
}

// An esds descriptor with a one-byte length.
inline std::string Descriptor(int tag, const std::string& body) {
    // The body must stay under 256 bytes, since its length is stored in a single byte.
    return std::string(1, static_cast<char>(tag)) + std::string(1, static_cast<char>(body.size())) + body;
}

inline std::string Esds(int objectType, uint32_t avgBitrate, const std::string& decoderInfo) {
    // Decoder config: object type, a fixed byte, a 3-byte zero buffer size, then the maximum and
    // average bitrate, both avgBitrate.
    std::string config = std::string(1, static_cast<char>(objectType)) + std::string(1, '\x15') + std::string(3, '\0') +
                         Be32(avgBitrate) + Be32(avgBitrate);
    // An empty decoderInfo leaves out the tag 0x05 descriptor entirely.
    if (!decoderInfo.empty()) {
        config += Descriptor(0x05, decoderInfo);
    }
    // ES descriptor body: ES id 1, a zero flags byte, the decoder config (tag 0x04) and a one-byte
    // tag 0x06 descriptor.
    std::string es =
        Be16(1) + std::string(1, '\0') + Descriptor(0x04, config) + Descriptor(0x06, std::string(1, '\x02'));
    return FullBox("esds", 0, 0, Descriptor(0x03, es));
}

// A sound sample entry of the type, with the sound fields of the version and the children.
inline std::string SoundEntry(const std::string& type, int channels, const std::string& children, int version = 0) {
    // The sample rate is 44100 in 16.16 fixed point; version 2 puts 3 in the 16-bit channel field
    // and the real count in its extension.
    std::string fields = std::string(6, '\0') + Be16(1) + Be16(static_cast<uint32_t>(version)) + Be16(0) + Be32(0) +
                         Be16(static_cast<uint32_t>(version == 2 ? 3 : channels)) + Be16(16) + Be16(0) + Be16(0) +
                         Be32(44100u << 16);
    if (version == 1) {
        fields += Be32(1024) + Be32(1) + Be32(4) + Be32(2);
    } else if (version == 2) {
        fields += Be32(72) + Be64(0x40E5888000000000ull) + Be32(static_cast<uint32_t>(channels)) + Be32(0x7F000000) +
                  Be32(16) + Be32(0) + Be32(0) + Be32(0);
    }
    return Box(type, fields + children);
}

// Defaults describe 3 seconds at a 44100 time scale, as 10 samples of 100 bytes at 4 samples per
// chunk.
struct Mp4Track {
    std::string handler = "soun";
    std::string entry;  // the whole first sample entry
    int mdhdVersion = 0;
    uint32_t timeScale = 44100;
    uint64_t duration = 44100 * 3;
    std::vector<uint32_t> sampleSizes = std::vector<uint32_t>(10, 100);
    uint32_t samplesPerChunk = 4;
    std::vector<uint32_t> syncSamples;  // empty: no stss
    uint32_t sampleDelta = 1024;
    bool co64 = false;
};

struct Mp4Spec {
    std::string brand = "M4A ";
    std::vector<Mp4Track> tracks = {Mp4Track{}};
    std::string ilst;  // the items, as built by Item()
    bool metaFullBox = true;
    bool mdatFirst = false;    // mdat before moov
    std::string beforeMdat;    // bytes (a "free" box) right before the mdat box
    uint64_t mdatPayload = 0;  // payload bytes beyond the samples
};

inline std::string DataBox(uint32_t type, const std::string& value) {
    return Box("data", Be32(type) + Be32(0) + value);
}
inline std::string Item(const std::string& name, const std::string& value, uint32_t type = 1) {
    return Box(name, DataBox(type, value));
}

inline std::string AacEntry(int channels = 2, const std::string& decoderInfo = std::string("\x12\x10", 2),
                            int objectType = 0x40, uint32_t avgBitrate = 128000) {
    return SoundEntry("mp4a", channels, Esds(objectType, avgBitrate, decoderInfo));
}

// The stbl of a track whose samples start at `firstSample` in the file.
inline std::string SampleTable(const Mp4Track& t, uint64_t firstSample) {
    std::string stsd = FullBox("stsd", 0, 0, Be32(1) + t.entry);
    uint32_t count = static_cast<uint32_t>(t.sampleSizes.size());
    // One stts entry gives every sample the same delta, and one stsc entry applies samplesPerChunk
    // from chunk 1 onward.
    std::string stts = FullBox("stts", 0, 0, Be32(1) + Be32(count) + Be32(t.sampleDelta));
    std::string stsc = FullBox("stsc", 0, 0, Be32(1) + Be32(1) + Be32(t.samplesPerChunk) + Be32(1));
    std::string sizes;
    for (uint32_t s : t.sampleSizes)
        sizes += Be32(s);
    std::string stsz = FullBox("stsz", 0, 0, Be32(0) + Be32(count) + sizes);
    std::string offsets;
    uint32_t chunks = 0;
    uint64_t at = firstSample;
    // A chunk starts every samplesPerChunk samples, which must not be 0: with the defaults and
    // firstSample 100, chunks begin at 100, 500 and 900 and hold 4, 4 and 2 samples.
    for (size_t i = 0; i < t.sampleSizes.size(); ++i) {
        if (i % t.samplesPerChunk == 0) {
            offsets += t.co64 ? Be64(at) : Be32(static_cast<uint32_t>(at));
            ++chunks;
        }
        at += t.sampleSizes[i];
    }
    std::string stco = FullBox(t.co64 ? "co64" : "stco", 0, 0, Be32(chunks) + offsets);
    std::string stss;
    if (!t.syncSamples.empty()) {
        std::string list;
        for (uint32_t s : t.syncSamples)
            list += Be32(s);
        stss = FullBox("stss", 0, 0, Be32(static_cast<uint32_t>(t.syncSamples.size())) + list);
    }
    return Box("stbl", stsd + stts + stsc + stsz + stco + stss);
}

inline std::string Trak(const Mp4Track& t, uint64_t firstSample) {
    // Version 1 stores both times and the duration in 64 bits; version 0 narrows the duration to
    // 32.
    std::string mdhd =
        t.mdhdVersion == 1
            ? FullBox("mdhd", 1, 0, Be64(0) + Be64(0) + Be32(t.timeScale) + Be64(t.duration) + Be32(0))
            : FullBox("mdhd", 0, 0,
                      Be32(0) + Be32(0) + Be32(t.timeScale) + Be32(static_cast<uint32_t>(t.duration)) + Be32(0));
    std::string hdlr = FullBox("hdlr", 0, 0, Be32(0) + t.handler + std::string(12, '\0') + "h" + std::string(1, '\0'));
    std::string minf = Box("minf", SampleTable(t, firstSample));
    return Box("trak", Box("mdia", mdhd + hdlr + minf));
}

inline std::string Samples(const Mp4Track& t) {
    std::string bytes;
    for (size_t i = 0; i < t.sampleSizes.size(); ++i) {
        // Each sample is one repeated letter ('a' for the first), so offsets can be checked by
        // content; the letters repeat after 26 samples.
        bytes += std::string(t.sampleSizes[i], static_cast<char>('a' + i % 26));
    }
    return bytes;
}

inline std::string BuildMp4(const Mp4Spec& spec) {
    // With a 4-character brand ftyp is 24 bytes: header, major brand, zero minor version, then the
    // brand and "isom" as compatible brands.
    std::string ftyp = Box("ftyp", spec.brand + Be32(0) + spec.brand + "isom");
    std::string payload;
    for (const Mp4Track& t : spec.tracks)
        payload += Samples(t);
    payload += std::string(spec.mdatPayload, 'z');
    auto moovFor = [&](uint64_t mdatStart) {
        std::string traks;
        // Samples start 8 bytes past mdatStart, after the mdat header, and each track picks up
        // where the previous one's samples end, in payload's order.
        uint64_t at = mdatStart + 8;
        for (const Mp4Track& t : spec.tracks) {
            traks += Trak(t, at);
            at += Samples(t).size();
        }
        std::string udta;
        if (!spec.ilst.empty()) {
            std::string hdlr = FullBox("hdlr", 0, 0, Be32(0) + "mdir" + "appl" + std::string(9, '\0'));
            std::string inner = hdlr + Box("ilst", spec.ilst);
            udta = Box("udta", spec.metaFullBox ? FullBox("meta", 0, 0, inner) : Box("meta", inner));
        }
        return Box("moov", FullBox("mvhd", 0, 0, std::string(96, '\0')) + traks + udta);
    };
    std::string mdatHeader = Be32(static_cast<uint32_t>(8 + payload.size())) + "mdat";
    if (spec.mdatFirst) {
        // With the default brand, mdatStart is 24 plus the beforeMdat bytes.
        uint64_t mdatStart = ftyp.size() + spec.beforeMdat.size();
        return ftyp + spec.beforeMdat + mdatHeader + payload + moovFor(mdatStart);
    }
    // moov's size does not depend on the offsets inside it, since stco and co64 entries have a
    // fixed width. A build at 0 therefore gives the length needed to place mdat, and the second
    // build writes the real offsets.
    uint64_t mdatStart = ftyp.size() + moovFor(0).size() + spec.beforeMdat.size();
    return ftyp + moovFor(mdatStart) + spec.beforeMdat + mdatHeader + payload;
}

}  // namespace mediatest
