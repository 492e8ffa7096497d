/*
 * Reads the header of an ASF file and answers tag values, stream facts and the embedded picture
 * from it. Parse opens the file, checks the size and object count in the 30-byte preamble, and
 * loads the header bytes into a ReaderBuffer. ParseObjects then walks those bytes and builds one
 * object per recognised header object over the buffer. The getters answer from those objects and
 * fall back to empty strings, 0 or fixed defaults when an object is absent. Reset releases
 * everything, so the getters only have data after Parse has loaded a header; after a successful
 * Parse the object also keeps the file open.
 */
#include "library/tags/AsfObject.h"

#include <cstdio>
#include <new>

#include "base/ByteOrder.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/tags/ReaderBuffer.h"

using asf::kBufferFileOffset;
using asf::kObjectHeaderSize;

namespace {

// Objects are told apart by the first 32 bits of their GUID.
enum : uint32_t {
    kFilePropertiesId = 0x8CABDCA1,
    kStreamPropertiesId = 0xB7DC0791,
    kContentDescriptionId = 0x75B22633,
    kExtendedContentDescriptionId = 0xD2D0A440,
    kHeaderExtensionId = 0x5FBF03B5,
    kContentEncryptionId = 0x2211B3FB,
};

// The preamble holds the GUID, the 64-bit header size at offset 16, the 32-bit object count at
// offset 24, and two further bytes.
constexpr uint64_t kPreambleSize = 30;

// Leading decimal number of a text; 0 when there is none or it exceeds 16 bits.
uint16_t LeadingNumber(const ZynUtf8String& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    // Digits accumulate until the first non-digit, and the check inside the loop stops a long
    // digit run before it can overflow. For example, "2004/05" gives 2004, "  7" gives 7, "70000"
    // gives 0, and an empty text gives 0.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 0xFFFF) {
            return 0;
        }
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

AsfObject::AsfObject() = default;

AsfObject::~AsfObject() = default;

// The parsed objects are released before the buffer they were built from, and the file is closed
// last.
void AsfObject::Reset() {
    _fileProperties.reset();
    _headerExtension.reset();
    _extendedContentDescription.reset();
    _streamProperties.reset();
    _contentDescription.reset();
    _buffer.reset();
    _bufferSize = 0;
    _headerSize = 0;
    _dataObjectSize = 0;
    _file.reset();
    _fileSize = 0;
}

bool AsfObject::Parse(const ZynFilePath& path) {
    // Clearing first means a failed Parse never leaves values from an earlier file behind.
    Reset();
    const std::string display = ZynNativePath::Display(path);
    std::unique_ptr<FILE, AsfObject::FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    if (!file) {
        ZYN_TRACE(TRACE_ERROR, "File <%s> not found", display.c_str());
        return false;
    }
    if (fseeko(file.get(), 0, SEEK_END) != 0) {
        ZYN_TRACE(TRACE_WARNING, "Cannot parse empty file %s", display.c_str());
        return false;
    }
    const off_t fileLength = ftello(file.get());
    // This check also catches ftello's -1 error result.
    if (fileLength < 1) {
        ZYN_TRACE(TRACE_WARNING, "Cannot parse empty file %s", display.c_str());
        return false;
    }
    unsigned char preamble[kPreambleSize];
    if (fseeko(file.get(), 0, SEEK_SET) != 0 || fread(preamble, 1, sizeof preamble, file.get()) != sizeof preamble) {
        ZYN_TRACE(TRACE_WARNING, "EOF while reading asf header for %s, broken/incomplete file?", display.c_str());
        return false;
    }
    const uint64_t headerSize = ReadLe64(preamble + 16);
    const uint32_t objectCount = ReadLe32(preamble + 24);
    // The header counts its own preamble, so anything shorter than that is as broken as a size
    // past the file.
    if ((headerSize >> 32) != 0 || headerSize > static_cast<uint64_t>(fileLength) || headerSize > kMaxHeaderSize ||
        headerSize < kPreambleSize) {
        ZYN_TRACE(TRACE_WARNING, "Invalid size (%lld) in header for %s, broken/incomplete file?",
                  static_cast<long long>(headerSize), display.c_str());
        return false;
    }
    // headerSize bytes from offset 30: the header objects and the first 30 bytes of the Data
    // Object that follows them.
    _buffer = std::make_unique<ReaderBuffer>(ReaderBuffer::kTag);
    auto* bytes = reinterpret_cast<unsigned char*>(_buffer->Resize(static_cast<size_t>(headerSize)));
    if (bytes == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "Memory allocation error for for %s, broken/incomplete file?", display.c_str());
        return false;
    }
    // This is set before the read because the read is checked against it; on a short read Reset
    // zeroes it again.
    _bufferSize = headerSize;
    // This reads from offset 30, so a header size of 5000 needs bytes 30 to 5029. A file that
    // passed the length check but is shorter than that fails here.
    if (fread(bytes, 1, headerSize, file.get()) != headerSize) {
        ZYN_TRACE(TRACE_WARNING, "EOF while reading asf header for %s, broken/incomplete file?", display.c_str());
        Reset();
        return false;
    }
    if (!ParseObjects(display, objectCount)) {
        Reset();
        return false;
    }
    _headerSize = headerSize;
    // The file moves into the member only on success. On every earlier return the local unique_ptr
    // closes it, so OpenFile is null after a failure.
    _file = std::move(file);
    _fileSize = static_cast<uint64_t>(fileLength);
    // A fully read header whose stream is missing or not audio still returns false, but its
    // objects stay loaded and the getters keep answering.
    return _streamProperties && _streamProperties->IsAudio();
}

bool AsfObject::ParseObjects(const std::string& display, uint32_t objectCount) {
    const auto* buffer = reinterpret_cast<const unsigned char*>(_buffer->Data());
    // Positions are offsets in the buffer, which begins at file offset 30.
    uint64_t position = 0;
    auto pastTheEnd = [&display]() {
        ZYN_TRACE(TRACE_ERROR, "Last ASF header put past the end of object for file %s, broken/incomplete file?",
                  display.c_str());
        return false;
    };
    for (uint32_t i = 0; i < objectCount; ++i) {
        // The sum cannot wrap because position never exceeds _bufferSize, which is at most
        // kMaxHeaderSize.
        if (position + kObjectHeaderSize > _bufferSize) {
            return pastTheEnd();
        }
        const uint32_t id = ReadLe32(buffer + position);
        const uint64_t size = ReadLe64(buffer + position + 16);
        // An object must hold its own header and end inside the buffer (the size is checked
        // first so that the sum cannot wrap).
        if (size < kObjectHeaderSize || size > _bufferSize - position) {
            return pastTheEnd();
        }
        const uint64_t dataStart = position + kObjectHeaderSize;
        const uint64_t end = position + size;
        const long long shownPosition = static_cast<long long>(position);
        const long long shownSize = static_cast<long long>(size);
        // Because each case assigns, a later object of the same kind replaces an earlier one.
        switch (id) {
            case kFilePropertiesId:
                ZYN_TRACE(TRACE_DEBUG, "Found ASF File Properties at position %lld size %lld", shownPosition,
                          shownSize);
                _fileProperties = std::make_unique<AsfFileProperties>(buffer, dataStart, end);
                break;
            case kStreamPropertiesId:
                ZYN_TRACE(TRACE_DEBUG, "Found ASF Stream Properties at position %lld size %lld", shownPosition,
                          shownSize);
                _streamProperties = std::make_unique<AsfStreamProperties>(buffer, dataStart, end);
                break;
            case kContentDescriptionId:
                ZYN_TRACE(TRACE_DEBUG, "Found ASF Content Description at position %lld size %lld", shownPosition,
                          shownSize);
                _contentDescription = std::make_unique<AsfContentDescription>(buffer, dataStart, end);
                break;
            case kExtendedContentDescriptionId:
                ZYN_TRACE(TRACE_DEBUG, "Found ASF Extended Content Description at position %lld size %lld",
                          shownPosition, shownSize);
                _extendedContentDescription = std::make_unique<AsfExtendedContentDescription>(buffer, dataStart, end);
                break;
            case kHeaderExtensionId:
                ZYN_TRACE(TRACE_DEBUG, "Found ASF Header Extension at position %lld size %lld", shownPosition,
                          shownSize);
                _headerExtension = std::make_unique<AsfHeaderExtension>(buffer, dataStart, end);
                break;
            case kContentEncryptionId:
                ZYN_TRACE(TRACE_DEBUG, "Found ASF Content Encryption Extension at position %lld size %lld",
                          shownPosition, shownSize);
                ZYN_TRACE(TRACE_WARNING, "WMA warning. DRM file skipped: %s", display.c_str());
                // Returning false makes Parse reset everything, so nothing from an encrypted file
                // is kept.
                return false;
            default:
                ZYN_TRACE(TRACE_DEBUG, "Unrecognized ASF Header at position %lld size %lld", shownPosition, shownSize);
                break;
        }
        // Unrecognised objects are skipped by their declared size.
        position = end;
    }
    // The Data Object follows the header: its size sits at offset 16 of its own object header.
    if (position + kObjectHeaderSize > _bufferSize) {
        return pastTheEnd();
    }
    _dataObjectSize = ReadLe64(buffer + position + 16);
    return true;
}

ZynUtf8String AsfObject::GetTitle() const {
    return _contentDescription ? _contentDescription->GetTitle() : ZynUtf8String();
}

ZynUtf8String AsfObject::GetAuthor() const {
    return _contentDescription ? _contentDescription->GetAuthor() : ZynUtf8String();
}

ZynUtf8String AsfObject::GetDescription() const {
    return _contentDescription ? _contentDescription->GetDescription() : ZynUtf8String();
}

ZynUtf8String AsfObject::GetAttribute(const char16_t* name) const {
    return _extendedContentDescription ? _extendedContentDescription->FindAttribute(name) : ZynUtf8String();
}

ZynUtf8String AsfObject::GetAlbum() const {
    // The title is used only when the extended object is absent entirely. An extended object
    // without WM/AlbumTitle gives FindAttribute's answer instead.
    return _extendedContentDescription ? GetAttribute(u"WM/AlbumTitle") : GetTitle();
}

ZynUtf8String AsfObject::GetAlbumArtist() const { return GetAttribute(u"WM/AlbumArtist"); }

ZynUtf8String AsfObject::GetComposer() const { return GetAttribute(u"WM/Composer"); }

ZynUtf8String AsfObject::GetGenre() const { return GetAttribute(u"WM/Genre"); }

// For example, "2004-05-01" gives 2004.
uint16_t AsfObject::GetYear() const { return LeadingNumber(GetAttribute(u"WM/Year")); }

uint16_t AsfObject::GetTrackNumber() const { return LeadingNumber(GetAttribute(u"WM/TrackNumber")); }

uint64_t AsfObject::GetSendDuration() const { return _fileProperties ? _fileProperties->GetSendDuration() : 0; }

uint32_t AsfObject::GetMaxBitrate() const { return _fileProperties ? _fileProperties->GetMaxBitrate() : 0; }

uint16_t AsfObject::GetChannels() const {
    if (!_streamProperties) {
        return 0;
    }
    // A non-audio stream reports 2 channels here and 44100 in GetSamplesPerSecond.
    return _streamProperties->IsAudio() ? _streamProperties->GetChannels() : 2;
}

uint32_t AsfObject::GetSamplesPerSecond() const {
    if (!_streamProperties) {
        return 0;
    }
    return _streamProperties->IsAudio() ? _streamProperties->GetSamplesPerSecond() : 44100;
}

bool AsfObject::GetPicture(AsfPicture& picture) const {
    // Clearing first means every early true return leaves position, size and data at 0, 0 and
    // null.
    picture = AsfPicture();
    const unsigned char* value = nullptr;
    uint32_t valueLength = 0;
    uint32_t valuePosition = 0;
    if (!_extendedContentDescription ||
        !_extendedContentDescription->FindBinaryAttribute(u"WM/Picture", &value, &valueLength, &valuePosition)) {
        return false;
    }
    // An empty value still counts as found, with type 0.
    if (valueLength < 1) {
        return true;
    }
    picture.type = value[0];
    if (valueLength < 5) {
        return true;
    }
    // The data length sits in bytes 1 to 4, after the one-byte type.
    const uint32_t dataLength = ReadLe32(value + 1);
    // The MIME type and the description, each with its terminator, must lie inside the value, and
    // so must the picture bytes after them.
    uint64_t offset = 5;
    // A zero size ends decoding, so only the type is reported.
    const uint64_t mimeSize = asf::TerminatedUtf16LeSize(value + offset, valueLength - offset);
    if (mimeSize == 0) {
        return true;
    }
    offset += mimeSize;
    const uint64_t descriptionSize = asf::TerminatedUtf16LeSize(value + offset, valueLength - offset);
    if (descriptionSize == 0) {
        return true;
    }
    offset += descriptionSize;
    // Comparing against the remaining length, rather than adding to offset, cannot wrap. For
    // example, with valueLength 100, a 22-byte MIME type and a 2-byte description, offset is 29
    // and a data length of at most 71 is accepted.
    if (dataLength > valueLength - offset) {
        return true;
    }
    // The picture's file offset is the value's own position plus the bytes before the picture.
    picture.position = static_cast<uint32_t>(valuePosition + offset);
    picture.size = dataLength;
    picture.data = value + offset;
    return true;
}

bool AsfObject::GetPicturePosAndSize(uint32_t& position, uint32_t& size) const {
    position = 0;
    size = 0;
    AsfPicture picture;
    // Only type 3, the front cover, with its bytes inside the value, is reported.
    if (!GetPicture(picture) || picture.type != 3 || picture.data == nullptr) {
        return false;
    }
    position = picture.position;
    size = picture.size;
    return true;
}

bool AsfObject::GetFrontCoverPicture(std::string& bytes) const {
    bytes.clear();
    AsfPicture picture;
    // Unlike GetPicturePosAndSize, this also refuses a zero-length picture, so a true result
    // always brings bytes.
    if (!GetPicture(picture) || picture.type != 3 || picture.data == nullptr || picture.size == 0) {
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(picture.data), picture.size);
    return true;
}
