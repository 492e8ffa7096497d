/*
 * Parses an MP4 file's box tree straight from disk with bounded seeks and reads. Open walks the
 * top-level boxes and keeps the first ftyp brand and the first mdat range. It descends each moov
 * through trak, mdia, minf and stbl into one Track per trak, and through udta, meta and ilst into
 * tag items and cover locations. The first track whose handler is "soun" backs every audio
 * accessor, and sample bytes and cover art are read from the still-open file on demand. Each box
 * is checked against its parent's end, and a malformed box is logged through Fault and makes Open
 * fail.
 */
#include "library/tags/Mp4File.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "base/AsciiText.h"
#include "base/ByteOrder.h"
#include "base/Trace.h"
#include "base/ZynPort.h"
#include "library/tags/GenreTable.h"

// A box: its type, where it starts, its header's size and its whole size.
struct Mp4File::Box {
    char type[5] = {0, 0, 0, 0, 0};
    uint64_t offset = 0;
    // Becomes 16 when the box uses a 64-bit size.
    uint64_t headerSize = 8;
    uint64_t size = 0;

    uint64_t ContentStart() const { return offset + headerSize; }
    // Relies on ReadHeader having rejected any size below the header.
    uint64_t ContentSize() const { return size - headerSize; }
    uint64_t End() const { return offset + size; }
    bool Is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Whether the table of `count` entries of `entrySize` bytes fits in `available` bytes after `used`.
bool TableFits(uint64_t used, uint64_t count, uint64_t entrySize, uint64_t available) {
    // Dividing instead of multiplying keeps a huge count from overflowing. With 8 bytes used, 808
    // available and 8-byte entries, up to 100 entries fit.
    return used <= available && count <= (available - used) / entrySize;
}

// An esds descriptor: its tag, and the length of its body (1 to 4 bytes of 7 bits).
bool ReadDescriptor(const std::string& data, size_t& at, size_t end, int& tag, size_t& length) {
    if (at >= end) {
        return false;
    }
    tag = static_cast<unsigned char>(data[at++]);
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) {
            return false;
        }
        auto byte = static_cast<unsigned char>(data[at++]);
        // Each byte adds seven bits, high groups first. The bytes 80 80 80 22 give 34, and the
        // bytes 81 00 give 128.
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) {
            break;
        }
    }
    return length <= end - at;
}

}  // namespace

Mp4File::Mp4File() = default;
Mp4File::~Mp4File() = default;

// Returns false in every case so that a caller can return its result directly; unprintable type
// bytes are shown as '?'.
bool Mp4File::Fault(const Box& box, const char* why) const {
    char type[5];
    for (int i = 0; i < 4; ++i) {
        type[i] = (box.type[i] >= 0x20 && box.type[i] < 0x7F) ? box.type[i] : '?';
    }
    type[4] = 0;
    ZYN_TRACE(TRACE_WARNING, "MP4 error. Box '%s' at offset %llu %s in file %s", type,
              static_cast<unsigned long long>(box.offset), why, _display.c_str());
    return false;
}

// Reads one box header at `at` and bounds it by `end`, the end of the parent or of the file.
// Callers keep `at` below `end`, so the subtractions cannot wrap.
bool Mp4File::ReadHeader(uint64_t at, uint64_t end, bool topLevel, Box& box) const {
    box = Box();
    box.offset = at;
    unsigned char header[16];
    // Each header read seeks first, because earlier loads leave the file position elsewhere.
    if (end - at < 8 || fseeko(_file.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fread(header, 1, 8, _file.get()) != 8) {
        return Fault(box, "has a header that runs past its parent");
    }
    std::memcpy(box.type, header + 4, 4);
    uint64_t size = ReadBe32(header);
    // A size of 1 means a 64-bit size follows the type. The file position is already just after
    // the first eight bytes, so no seek is needed.
    if (size == 1) {
        if (end - at < 16 || std::fread(header + 8, 1, 8, _file.get()) != 8) {
            return Fault(box, "has a large size that runs past its parent");
        }
        box.headerSize = 16;
        size = ReadBe64(header + 8);
    } else if (size == 0) {
        // A size of 0 runs to the end, which is allowed only for a top-level box.
        if (!topLevel) {
            return Fault(box, "has size 0 inside another box");
        }
        size = end - at;
    }
    if (size < box.headerSize) {
        return Fault(box, "has a size below its header");
    }
    if (size > end - at) {
        return Fault(box, topLevel ? "runs past the end of the file" : "runs past its parent");
    }
    box.size = size;
    return true;
}

// Clears `out` first, so a failed load never leaves earlier contents behind. A request for zero
// bytes succeeds without a read.
bool Mp4File::Load(uint64_t offset, uint64_t size, std::string& out) const {
    out.clear();
    // Checked by subtraction so that offset plus size cannot overflow.
    if (offset > _fileSize || size > _fileSize - offset) {
        return false;
    }
    out.resize(static_cast<size_t>(size));
    return size == 0 || (fseeko(_file.get(), static_cast<off_t>(offset), SEEK_SET) == 0 &&
                         std::fread(out.data(), 1, out.size(), _file.get()) == out.size());
}

// `_display` is set first so that Fault can name the file in every message.
bool Mp4File::Open(const ZynFilePath& path, const std::string& display) {
    _display = display;
    _file.reset(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    struct stat info {};
    if (!_file || fstat(fileno(_file.get()), &info) != 0) {
        return false;
    }
    _fileSize = static_cast<uint64_t>(info.st_size);
    uint64_t at = 0;
    while (at < _fileSize) {
        Box box;
        if (!ReadHeader(at, _fileSize, true, box)) {
            return false;
        }
        // Only the first ftyp counts; its first four content bytes are the major brand.
        if (box.Is("ftyp") && _majorBrand.empty()) {
            std::string brand;
            if (box.ContentSize() < 4 || !Load(box.ContentStart(), 4, brand)) {
                return Fault(box, "is too small for its brand");
            }
            _majorBrand = brand;
        } else if (box.Is("moov")) {
            if (!ParseMoov(box)) {
                return false;
            }
        } else if (box.Is("mdat") && !_hasMdat) {
            _hasMdat = true;
            // The range starts at the mdat header, not at its content.
            _mdatStart = box.offset;
            _mdatEnd = box.End();
        }
        // Each top-level box is stepped over by its size, whether it was read or not.
        at = box.End();
    }
    return true;
}

bool Mp4File::ParseMoov(const Box& moov) {
    for (uint64_t at = moov.ContentStart(); at < moov.End();) {
        Box box;
        if (!ReadHeader(at, moov.End(), false, box)) {
            return false;
        }
        if (box.Is("trak")) {
            Track track;
            if (!ParseTrak(box, track)) {
                return false;
            }
            _tracks.push_back(std::move(track));
            // The handler is known only after ParseTrak, so the choice is made here, and only the
            // first sound track is picked.
            if (_audio < 0 && _tracks.back().handler == "soun") {
                _audio = static_cast<int>(_tracks.size()) - 1;
            }
        } else if (box.Is("udta")) {
            if (!ParseUdta(box)) {
                return false;
            }
        }
        at = box.End();
    }
    return true;
}

bool Mp4File::ParseTrak(const Box& trak, Track& track) {
    for (uint64_t at = trak.ContentStart(); at < trak.End();) {
        Box box;
        if (!ReadHeader(at, trak.End(), false, box)) {
            return false;
        }
        // Only mdia matters within a track; other children are stepped over.
        if (box.Is("mdia") && !ParseMdia(box, track)) {
            return false;
        }
        at = box.End();
    }
    return true;
}

bool Mp4File::ParseMdia(const Box& mdia, Track& track) {
    for (uint64_t at = mdia.ContentStart(); at < mdia.End();) {
        Box box;
        if (!ReadHeader(at, mdia.End(), false, box)) {
            return false;
        }
        if (box.Is("mdhd")) {
            std::string data;
            // At most 32 bytes are read, which is the most either version needs.
            if (!Load(box.ContentStart(), std::min<uint64_t>(box.ContentSize(), 32), data) || data.empty()) {
                return Fault(box, "cannot be read");
            }
            const unsigned char* p = Bytes(data);
            // Version 1 stores 64-bit times, which moves the time scale to byte 20 and a 64-bit
            // duration to byte 24. Version 0 has them at bytes 12 and 16.
            if (p[0] == 1) {
                if (data.size() < 32) {
                    return Fault(box, "is too small for its version");
                }
                track.timeScale = ReadBe32(p + 20);
                track.duration = ReadBe64(p + 24);
            } else {
                if (data.size() < 20) {
                    return Fault(box, "is too small for its version");
                }
                track.timeScale = ReadBe32(p + 12);
                track.duration = ReadBe32(p + 16);
            }
        } else if (box.Is("hdlr")) {
            std::string data;
            if (box.ContentSize() < 12 || !Load(box.ContentStart(), 12, data)) {
                return Fault(box, "is too small for its handler");
            }
            // Bytes 0 to 7 hold version, flags and a further field; the handler type follows them.
            track.handler = data.substr(8, 4);
        } else if (box.Is("minf")) {
            for (uint64_t inner = box.ContentStart(); inner < box.End();) {
                Box child;
                if (!ReadHeader(inner, box.End(), false, child)) {
                    return false;
                }
                if (child.Is("stbl") && !ParseStbl(child, track)) {
                    return false;
                }
                inner = child.End();
            }
        }
        at = box.End();
    }
    return true;
}

bool Mp4File::ParseStbl(const Box& stbl, Track& track) {
    for (uint64_t at = stbl.ContentStart(); at < stbl.End();) {
        Box box;
        if (!ReadHeader(at, stbl.End(), false, box)) {
            return false;
        }
        // Advances before handling the box, so every `continue` moves on to the next one.
        at = box.End();
        if (box.Is("stsd")) {
            if (!ParseSampleEntries(box, track)) {
                return false;
            }
            continue;
        }
        const bool table =
            box.Is("stts") || box.Is("stsc") || box.Is("stsz") || box.Is("stco") || box.Is("co64") || box.Is("stss");
        if (!table) {
            continue;
        }
        const uint64_t available = box.ContentSize();
        std::string head;
        // stsz carries a constant sample size before its count, while the other tables have only
        // version, flags and a count. In both cases the count is the head's last four bytes.
        const uint64_t headSize = box.Is("stsz") ? 12 : 8;
        if (available < headSize || !Load(box.ContentStart(), headSize, head)) {
            return Fault(box, "is too small for its table");
        }
        const unsigned char* h = Bytes(head);
        uint32_t count = ReadBe32(h + headSize - 4);
        // stts entries are a count and a delta, stsc entries have three fields, and co64 entries
        // are 64-bit offsets; the rest are 32-bit.
        uint64_t entrySize = 4;
        if (box.Is("stts") || box.Is("co64"))
            entrySize = 8;
        if (box.Is("stsc"))
            entrySize = 12;
        uint64_t entries = count;
        if (box.Is("stsz")) {
            track.constantSampleSize = ReadBe32(h + 4);
            track.sampleCount = count;
            // A nonzero constant size means the box lists no sizes, so no entries are read.
            entries = track.constantSampleSize == 0 ? count : 0;
        }
        if (!TableFits(headSize, entries, entrySize, available)) {
            return Fault(box, "counts more entries than it holds");
        }
        std::string data;
        // The product cannot overflow, since TableFits bounded it by the box size.
        if (!Load(box.ContentStart() + headSize, entries * entrySize, data)) {
            return Fault(box, "cannot be read");
        }
        const unsigned char* p = Bytes(data);
        if (box.Is("stts")) {
            // A repeated table replaces the earlier one.
            track.timeToSample.clear();
            for (uint64_t i = 0; i < entries; ++i) {
                track.timeToSample.emplace_back(ReadBe32(p + 8 * i), ReadBe32(p + 8 * i + 4));
            }
        } else if (box.Is("stsc")) {
            track.chunkRuns.clear();
            for (uint64_t i = 0; i < entries; ++i) {
                // The third field is dropped; only the first chunk and the samples per chunk are
                // kept.
                track.chunkRuns.emplace_back(ReadBe32(p + 12 * i), ReadBe32(p + 12 * i + 4));
            }
        } else if (box.Is("stsz")) {
            track.sampleSizes.clear();
            for (uint64_t i = 0; i < entries; ++i) {
                track.sampleSizes.push_back(ReadBe32(p + 4 * i));
            }
        } else if (box.Is("stco") || box.Is("co64")) {
            track.chunkOffsets.clear();
            for (uint64_t i = 0; i < entries; ++i) {
                track.chunkOffsets.push_back(entrySize == 8 ? ReadBe64(p + 8 * i) : ReadBe32(p + 4 * i));
            }
        } else {
            // Set even for an empty table, which differs from having none: without a table every
            // sample counts as a sync sample.
            track.hasSyncTable = true;
            track.syncSamples.clear();
            for (uint64_t i = 0; i < entries; ++i) {
                track.syncSamples.push_back(ReadBe32(p + 4 * i));
            }
            // Sorted for the binary search in SyncSampleAtOrBefore.
            std::sort(track.syncSamples.begin(), track.syncSamples.end());
        }
    }
    return true;
}

// Reads only the first sample entry. An empty handler, as when no hdlr came before this stbl, is
// read like sound, but a too-small entry is then not an error.
bool Mp4File::ParseSampleEntries(const Box& stsd, Track& track) {
    if (stsd.ContentSize() < 8) {
        return Fault(stsd, "is too small for its entry count");
    }
    std::string head;
    if (!Load(stsd.ContentStart(), 8, head)) {
        return Fault(stsd, "cannot be read");
    }
    // No entries, or no room for one, leaves the track without an entry type and is not an error.
    if (ReadBe32(Bytes(head) + 4) == 0 || stsd.ContentSize() == 8) {
        return true;
    }
    Box entry;
    if (!ReadHeader(stsd.ContentStart() + 8, stsd.End(), false, entry)) {
        return false;
    }
    // The entry type is kept for every track, and FirstTrackIsAppleLossless depends on that.
    track.entryType.assign(entry.type, 4);
    if (track.handler != "soun" && track.handler != "") {
        return true;
    }
    // A sound sample entry: 8 bytes of reserved and reference index, then the sound fields.
    std::string fields;
    // After the 8 reserved bytes come 20 bytes of version-0 sound fields, with the version at byte
    // 8 and the channel count at byte 16. At most 64 bytes are loaded.
    if (entry.ContentSize() < 28 || !Load(entry.ContentStart(), std::min<uint64_t>(entry.ContentSize(), 64), fields)) {
        return track.handler == "soun" ? Fault(entry, "is too small for a sound entry") : true;
    }
    const unsigned char* p = Bytes(fields);
    uint32_t version = ReadBe16(p + 8);
    uint64_t childrenAt = 28;
    track.channels = static_cast<int>(ReadBe16(p + 16));
    if (version == 1) {
        childrenAt += 16;  // four more 32-bit fields
    } else if (version == 2) {
        childrenAt += 36;  // the structure's size, the rate as a double, then the channel count
        if (fields.size() < 28 + 16) {
            return Fault(entry, "is too small for a version 2 sound entry");
        }
        // The 32-bit channel count sits at byte 40, and the check above ensures the first 44 bytes
        // were loaded.
        track.channels = static_cast<int>(ReadBe32(p + 28 + 12));
    }
    // Children start after the version's fields, and an entry that ends before that point is
    // rejected.
    if (childrenAt > entry.ContentSize()) {
        return Fault(entry, "is too small for its version");
    }
    if (!entry.Is("mp4a")) {
        return true;  // protected entries ("drms", "enca") and others: no esds is read
    }
    for (uint64_t at = entry.ContentStart() + childrenAt; at < entry.End();) {
        Box child;
        if (!ReadHeader(at, entry.End(), false, child)) {
            return false;
        }
        if (child.Is("esds")) {
            // Only the first esds counts, and its result becomes the entry's result.
            return ParseEsds(child, track);
        }
        at = child.End();
    }
    return true;
}

// Walks the ES descriptor inside esds to the decoder configuration, keeping its object type,
// average bitrate and decoder-specific bytes.
bool Mp4File::ParseEsds(const Box& esds, Track& track) {
    std::string data;
    if (esds.ContentSize() < 4 || !Load(esds.ContentStart(), esds.ContentSize(), data)) {
        return Fault(esds, "is too small");
    }
    size_t at = 4;  // version and flags
    int tag = 0;
    size_t length = 0;
    // The body must open with an ES descriptor, which has tag 3.
    if (!ReadDescriptor(data, at, data.size(), tag, length) || tag != 0x03) {
        return Fault(esds, "has a faulty ES descriptor");
    }
    size_t esEnd = at + length;
    if (length < 3) {
        return Fault(esds, "has a faulty ES descriptor");
    }
    // The first two body bytes are the stream id, and the third holds flags for the optional
    // fields that follow.
    auto flags = static_cast<unsigned char>(data[at + 2]);
    at += 3;
    if (flags & 0x80)
        at += 2;         // depends on another stream
    if (flags & 0x40) {  // a URL
        if (at >= esEnd) {
            return Fault(esds, "has a faulty ES descriptor");
        }
        // A URL is a length byte followed by that many bytes.
        at += 1 + static_cast<unsigned char>(data[at]);
    }
    if (flags & 0x20)
        at += 2;  // OCR stream
    // The optional fields must stay within the ES body.
    if (at > esEnd) {
        return Fault(esds, "has a faulty ES descriptor");
    }
    while (at < esEnd) {
        if (!ReadDescriptor(data, at, esEnd, tag, length)) {
            return Fault(esds, "has a descriptor that runs past its parent");
        }
        size_t end = at + length;
        if (tag == 0x04) {  // decoder configuration
            // The 13 bytes are object type, stream type, a 3-byte buffer size, then 32-bit maximum
            // and average bitrates, with the average at byte 9.
            if (length < 13) {
                return Fault(esds, "has a decoder configuration that is too small");
            }
            const unsigned char* p = Bytes(data) + at;
            track.objectType = p[0];
            track.avgBitrate = ReadBe32(p + 9);
            size_t inner = at + 13;
            while (inner < end) {
                int innerTag = 0;
                size_t innerLength = 0;
                if (!ReadDescriptor(data, inner, end, innerTag, innerLength)) {
                    return Fault(esds, "has a descriptor that runs past its parent");
                }
                // Tag 5 is kept as raw bytes, which Mpeg4AudioType decodes later.
                if (innerTag == 0x05) {
                    track.decoderInfo = data.substr(inner, innerLength);
                    break;
                }
                inner += innerLength;
            }
            // The first decoder configuration ends the parse, with or without decoder-specific
            // bytes.
            return true;
        }
        at = end;
    }
    return true;
}

// Only meta boxes, and within them only ilst, are read; other children are stepped over.
bool Mp4File::ParseUdta(const Box& udta) {
    for (uint64_t at = udta.ContentStart(); at < udta.End();) {
        Box meta;
        if (!ReadHeader(at, udta.End(), false, meta)) {
            return false;
        }
        at = meta.End();
        if (!meta.Is("meta")) {
            continue;
        }
        // "meta" is a full box in the standard and a plain one in some writers: four zero bytes
        // (version and flags) where a child's size would stand tell them apart.
        uint64_t start = meta.ContentStart();
        std::string first;
        if (meta.ContentSize() >= 4 && Load(start, 4, first) && ReadBe32(Bytes(first)) == 0) {
            start += 4;
        }
        for (uint64_t inner = start; inner < meta.End();) {
            Box child;
            if (!ReadHeader(inner, meta.End(), false, child)) {
                return false;
            }
            if (child.Is("ilst") && !ParseIlst(child)) {
                return false;
            }
            inner = child.End();
        }
    }
    return true;
}

bool Mp4File::ParseIlst(const Box& ilst) {
    for (uint64_t at = ilst.ContentStart(); at < ilst.End();) {
        Box item;
        if (!ReadHeader(at, ilst.End(), false, item)) {
            return false;
        }
        at = item.End();
        const bool cover = item.Is("covr");
        bool haveValue = false;
        for (uint64_t inner = item.ContentStart(); inner < item.End();) {
            Box data;
            if (!ReadHeader(inner, item.End(), false, data)) {
                return false;
            }
            inner = data.End();
            if (!data.Is("data")) {
                continue;  // "mean" and "name" of free-form items
            }
            // The value starts 16 bytes into the data box, after its header, a 4-byte type word
            // and 4 more bytes.
            if (data.size < 16) {
                return Fault(data, "is shorter than 16 bytes");
            }
            if (cover) {
                // Every data box under covr is recorded as an offset and a size, and its bytes are
                // read only when asked for.
                _covers.emplace_back(data.offset + 16, data.size - 16);
            } else if (!haveValue) {
                std::string head;
                Item value;
                if (!Load(data.ContentStart(), 4, head) || !Load(data.offset + 16, data.size - 16, value.value)) {
                    return Fault(data, "cannot be read");
                }
                // The low 24 bits of the type word are the data type; the top byte is dropped.
                value.dataType = ReadBe32(Bytes(head)) & 0xFFFFFF;
                _items.emplace_back(std::string(item.type, 4), std::move(value));
                haveValue = true;
            }
        }
    }
    return true;
}

bool Mp4File::MdatRange(uint64_t& start, uint64_t& end) const {
    start = _hasMdat ? _mdatStart : 0;
    end = _hasMdat ? _mdatEnd : 0;
    return _hasMdat;
}

// Looks at the first track in file order, not at the chosen audio track.
bool Mp4File::FirstTrackIsAppleLossless() const { return !_tracks.empty() && _tracks.front().entryType == "alac"; }

uint32_t Mp4File::TimeScale() const { return AudioTrack() ? AudioTrack()->timeScale : 0; }
uint64_t Mp4File::Duration() const { return AudioTrack() ? AudioTrack()->duration : 0; }

uint64_t Mp4File::DurationMs() const {
    const Track* track = AudioTrack();
    if (track == nullptr || track->timeScale == 0) {
        return 0;
    }
    // The product is formed in 128 bits so that a large duration cannot overflow. For example,
    // 13,230,000 units at a scale of 44,100 give 300,000 ms.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(track->duration) * 1000 / track->timeScale);
}

uint32_t Mp4File::BitRate() const {
    const Track* track = AudioTrack();
    if (track == nullptr) {
        return 0;
    }
    // The esds average wins when present; otherwise the rate comes from the total sample bytes.
    if (track->avgBitrate != 0) {
        return track->avgBitrate;
    }
    uint64_t ms = DurationMs();
    if (ms == 0) {
        return 0;
    }
    uint64_t bytes = 0;
    if (track->constantSampleSize != 0) {
        bytes = uint64_t(track->constantSampleSize) * track->sampleCount;
    } else {
        for (uint32_t size : track->sampleSizes) {
            bytes += size;
        }
    }
    // For example, 4,800,000 bytes over 300,000 ms give 128,000 bits per second, and the result is
    // clamped to 32 bits.
    uint64_t bps = bytes * 8000 / ms;
    return bps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

const std::string& Mp4File::EsConfiguration() const {
    // A static empty string keeps the returned reference valid when there is no audio track.
    static const std::string kNone;
    return AudioTrack() ? AudioTrack()->decoderInfo : kNone;
}

uint8_t Mp4File::EsdsObjectType() const { return AudioTrack() ? AudioTrack()->objectType : 0; }

uint8_t Mp4File::Mpeg4AudioType() const {
    const Track* track = AudioTrack();
    // Object type 0x40 marks MPEG-4 audio, whose decoder info begins with a 5-bit audio object
    // type.
    if (track == nullptr || track->objectType != 0x40 || track->decoderInfo.empty()) {
        return 0;
    }
    const unsigned char* p = Bytes(track->decoderInfo);
    uint8_t type = p[0] >> 3;
    // The value 31 escapes to a 6-bit extension. A first byte F9 and second byte 40 give 32 + 10 =
    // 42, while a first byte of 12 gives plain type 2.
    if (type == 31) {
        if (track->decoderInfo.size() < 2) {
            return 0;
        }
        type = static_cast<uint8_t>(32 + (((p[0] & 7) << 3) | (p[1] >> 5)));
    }
    return type;
}

int Mp4File::AudioChannels() const { return AudioTrack() ? AudioTrack()->channels : -1; }

std::string Mp4File::SampleEntryType() const { return AudioTrack() ? AudioTrack()->entryType : std::string(); }

uint32_t Mp4File::SampleCount() const { return AudioTrack() ? AudioTrack()->sampleCount : 0; }

// `n` is 1-based. A value of 0, or one past the size list, gives 0 unless the sizes are constant.
uint32_t Mp4File::SampleSize(const Track& track, uint32_t n) const {
    if (track.constantSampleSize != 0) {
        return track.constantSampleSize;
    }
    return n >= 1 && n <= track.sampleSizes.size() ? track.sampleSizes[n - 1] : 0;
}

uint32_t Mp4File::MaxSampleSize() const {
    const Track* track = AudioTrack();
    if (track == nullptr) {
        return 0;
    }
    if (track->constantSampleSize != 0) {
        return track->constantSampleSize;
    }
    uint32_t largest = 0;
    for (uint32_t size : track->sampleSizes) {
        largest = std::max(largest, size);
    }
    return largest;
}

// Maps sample `n` through the sample-to-chunk runs to its chunk, then adds the sizes of the
// earlier samples in that chunk to the chunk's offset.
bool Mp4File::ReadSample(uint32_t n, std::string& bytes) const {
    bytes.clear();
    const Track* track = AudioTrack();
    if (track == nullptr || n == 0 || n > track->sampleCount) {
        return false;
    }
    const uint64_t index = n - 1;  // 0-based
    const uint64_t chunkCount = track->chunkOffsets.size();
    uint64_t base = 0;
    for (size_t i = 0; i < track->chunkRuns.size(); ++i) {
        const uint64_t first = track->chunkRuns[i].first;
        const uint64_t perChunk = track->chunkRuns[i].second;
        // A run covers chunks up to the next run's first chunk, and the last run reaches the final
        // chunk.
        const uint64_t nextFirst = i + 1 < track->chunkRuns.size() ? track->chunkRuns[i + 1].first : chunkCount + 1;
        // Runs must start at chunk 1 or later and increase strictly.
        if (first == 0 || nextFirst <= first) {
            return false;
        }
        const uint64_t inRun = (nextFirst - first) * perChunk;
        // A run with zero samples per chunk covers nothing and is skipped before any division by
        // it. With runs (1,10) and (3,5) over 4 chunks, sample 23 lies past the 20 samples of
        // chunks 1 and 2. It is the third sample of chunk 3, found at that chunk's offset plus the
        // sizes of samples 21 and 22.
        if (index - base >= inRun) {
            base += inRun;
            continue;
        }
        const uint64_t chunk = first + (index - base) / perChunk;  // 1-based
        const uint64_t inChunk = (index - base) % perChunk;
        if (chunk > chunkCount) {
            return false;
        }
        uint64_t offset = track->chunkOffsets[chunk - 1];
        for (uint64_t k = n - inChunk; k < n; ++k) {
            offset += SampleSize(*track, static_cast<uint32_t>(k));
        }
        const uint64_t size = SampleSize(*track, n);
        // The sample must lie wholly within the file.
        if (offset > _fileSize || size > _fileSize - offset) {
            return false;
        }
        return Load(offset, size, bytes);
    }
    // Sample numbers beyond every run map to no chunk.
    return false;
}

// Returns the 1-based sample playing at `time` in the track's time scale, or 0 past the end. With
// one run of 1024-unit samples, time 5000 gives 1 + 5000/1024 = 5.
uint32_t Mp4File::SampleAtTime(uint64_t time) const {
    const Track* track = AudioTrack();
    if (track == nullptr) {
        return 0;
    }
    uint64_t start = 0;
    uint64_t sample = 1;
    for (const auto& [count, delta] : track->timeToSample) {
        const uint64_t span = uint64_t(count) * delta;
        if (time < start + span) {
            uint64_t found = sample + (delta == 0 ? 0 : (time - start) / delta);
            return found <= track->sampleCount ? static_cast<uint32_t>(found) : 0;
        }
        start += span;
        sample += count;
    }
    return 0;
}

// Without a sync table every sample is a sync sample, so `n` itself is returned. With sync samples
// 1, 50 and 100, n = 75 gives 50.
uint32_t Mp4File::SyncSampleAtOrBefore(uint32_t n) const {
    const Track* track = AudioTrack();
    if (track == nullptr || n == 0 || n > track->sampleCount) {
        return 0;
    }
    if (!track->hasSyncTable) {
        return n;
    }
    auto after = std::upper_bound(track->syncSamples.begin(), track->syncSamples.end(), n);
    // When no sync sample lies at or before `n`, the result is 0.
    if (after == track->syncSamples.begin()) {
        return 0;
    }
    return *(after - 1);
}

// Returns the first item with that four-byte name, so later duplicates are never returned.
const Mp4File::Item* Mp4File::FindItem(const char* name) const {
    for (const auto& [itemName, item] : _items) {
        if (std::memcmp(itemName.data(), name, 4) == 0) {
            return &item;
        }
    }
    return nullptr;
}

bool Mp4File::ItemText(const char* name, std::string& out) const {
    const Item* item = FindItem(name);
    if (item == nullptr) {
        return false;
    }
    ZynUtf8String text(item->value);
    // Invalid UTF-8 still counts as present, with empty text.
    out = text.isValid() ? text.str() : std::string();
    return true;
}

bool Mp4File::ItemInteger(const char* name, uint64_t& value) const {
    const Item* item = FindItem(name);
    if (item == nullptr) {
        return false;
    }
    size_t length = item->value.size();
    // Only values of 1, 2, 4 or 8 bytes are read, as a big-endian number; 00 11 gives 17.
    if (length != 1 && length != 2 && length != 4 && length != 8) {
        return false;
    }
    value = 0;
    for (char c : item->value) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return true;
}

bool Mp4File::ItemPair(const char* name, uint16_t& number, uint16_t& count) const {
    const Item* item = FindItem(name);
    if (item == nullptr || item->value.size() < 6) {
        return false;
    }
    const unsigned char* p = Bytes(item->value);
    // The first two bytes are skipped, so the bytes 00 00 00 03 00 0C give number 3 of 12.
    number = static_cast<uint16_t>(ReadBe16(p + 2));
    count = static_cast<uint16_t>(ReadBe16(p + 4));
    return true;
}

bool Mp4File::Genre(std::string& out) const {
    uint64_t number = 0;
    // gnre holds a 1-based genre number, so 1 names the table's first entry. Numbers out of range
    // fall back to the text item.
    if (ItemInteger("gnre", number) && number >= 1 && number <= GenreTable::kCount) {
        out = GenreTable::Name(static_cast<unsigned>(number - 1));
        return true;
    }
    return ItemText("\xA9gen", out);
}

bool Mp4File::CoverArt(std::string& bytes) const {
    bytes.clear();
    return !_covers.empty() && Load(_covers.front().first, _covers.front().second, bytes);
}

bool Mp4File::CoverArtPosition(uint64_t& position, uint32_t& size) const {
    position = 0;
    size = 0;
    // Fails when there is no cover, when its size exceeds 32 bits, or when it is empty.
    if (_covers.empty() || _covers.front().second > 0xFFFFFFFFu) {
        return false;
    }
    position = _covers.front().first;
    size = static_cast<uint32_t>(_covers.front().second);
    return size != 0;
}

// Each wrapper asserts on a null handle and, if execution continues, returns false.
bool isFtypM4a(const Mp4File* handle) {
    TRACE_ASSERT(handle);
    // Brands are four characters compared without regard to case; the trailing space is part of
    // the brand.
    return handle != nullptr && AsciiEqualIgnoringCase(handle->MajorBrand(), "M4A ");
}

bool isFtypMp42(const Mp4File* handle) {
    TRACE_ASSERT(handle);
    return handle != nullptr && AsciiEqualIgnoringCase(handle->MajorBrand(), "mp42");
}

bool isAppleLossless(const Mp4File* handle) {
    TRACE_ASSERT(handle);
    return handle != nullptr && handle->FirstTrackIsAppleLossless();
}

bool GetMdatAtomPosition(const Mp4File* handle, uint64_t& start, uint64_t& end) {
    TRACE_ASSERT(handle);
    start = 0;
    end = 0;
    return handle != nullptr && handle->MdatRange(start, end);
}

bool GetAlbumArtPosition(const Mp4File* handle, unsigned& position, unsigned& size) {
    TRACE_ASSERT(handle);
    position = 0;
    size = 0;
    uint64_t where = 0;
    uint32_t length = 0;
    // Positions beyond 32 bits are rejected, which leaves both outputs at 0.
    if (handle == nullptr || !handle->CoverArtPosition(where, length) || where > 0xFFFFFFFFu) {
        return false;
    }
    position = static_cast<unsigned>(where);
    size = length;
    return true;
}
