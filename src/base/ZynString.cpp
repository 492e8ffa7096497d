/*
 * Implements the string family declared in ZynString.h. ZynAbstractString owns the heap buffer and
 * keeps it terminated by two zero bytes, and it keeps the buffer null exactly when the length is
 * 0. Conversions write into a buffer from Allocate, which is sized to the worst case, and then fix
 * the real size with SetLength, or mark the string with SetFailed. Copy, assignment and append
 * build the new buffer before freeing the old one. Comparison is by raw bytes.
 */
#include "base/ZynString.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/ConvertUTF.h"
#include "base/Trace.h"

namespace {

// Two zero bytes, so the empty text is terminated both as bytes and as a UTF-16 unit.
alignas(char16_t) const char kEmptyText[2] = {0, 0};

const int kInvalidUtf8 = -1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZynAbstractString

ZynAbstractString::ZynAbstractString(const ZynAbstractString& other) { Assign(other); }

// The moved-from string is left empty and valid, and nothing is allocated.
ZynAbstractString::ZynAbstractString(ZynAbstractString&& other) noexcept
    : _buffer(std::exchange(other._buffer, nullptr)),
      _length(std::exchange(other._length, 0u)),
      _error(std::exchange(other._error, 0)) {}

ZynAbstractString& ZynAbstractString::operator=(const ZynAbstractString& other) {
    Assign(other);
    return *this;
}

// The self-move check matters here, because otherwise Free would release the very buffer about to
// be taken.
ZynAbstractString& ZynAbstractString::operator=(ZynAbstractString&& other) noexcept {
    if (this != &other) {
        Free();
        _buffer = std::exchange(other._buffer, nullptr);
        _length = std::exchange(other._length, 0u);
        _error = std::exchange(other._error, 0);
    }
    return *this;
}

ZynAbstractString::~ZynAbstractString() { Free(); }

// Free resets the length but leaves the error code; each caller sets the error code itself.
void ZynAbstractString::Free() {
    if (_buffer != nullptr) {
        ::operator delete(_buffer);
        _buffer = nullptr;
    }
    _length = 0;
}

char* ZynAbstractString::Allocate(size_t capacity) {
    // Storage from operator new holds the content both as bytes and as UTF-16 units.
    char* buffer = static_cast<char*>(::operator new(capacity + 2));
    // Zero-filling means that the two terminating bytes, and any capacity the conversion leaves
    // unused, are already zero.
    std::memset(buffer, 0, capacity + 2);
    // The new buffer is obtained before the old one is freed, so the string is never left
    // half-replaced.
    Free();
    _buffer = buffer;
    _error = 0;
    return buffer;
}

// Freeing on 0 keeps a null buffer for an empty string, even after Allocate made one that the
// conversion left unused.
void ZynAbstractString::SetLength(uint32_t length) {
    if (length == 0) {
        Free();
        return;
    }
    _length = length;
}

void ZynAbstractString::SetFailed(int errorCode) {
    Free();
    _error = errorCode;
}

void ZynAbstractString::AssignBytes(const void* bytes, uint32_t byteLength) {
    if (byteLength == 0 || bytes == nullptr) {
        Free();
        _error = 0;
        return;
    }
    // The copy goes into the new buffer before Free, so the bytes may come from this string's own
    // buffer.
    char* buffer = static_cast<char*>(::operator new (size_t{byteLength} + 2));
    std::memcpy(buffer, bytes, byteLength);
    buffer[byteLength] = 0;
    buffer[byteLength + 1] = 0;
    Free();
    _buffer = buffer;
    _length = byteLength;
    _error = 0;
}

void ZynAbstractString::Assign(const ZynAbstractString& other) {
    if (this == &other) {
        return;
    }
    // An empty but valid other reaches SetFailed(0), which simply leaves this string empty and
    // valid.
    if (other._length == 0 || other._error != 0) {
        SetFailed(other._error);
        return;
    }
    // A valid copy is valid, whatever this string held before.
    AssignBytes(other._buffer, other._length);
}

void ZynAbstractString::Append(const ZynAbstractString& other) {
    if (other._length == 0 || other._error != 0 || _error != 0) {
        return;
    }
    // The total is computed in size_t: lengths of 4 and 6 give 10, in a buffer of 12. The old
    // buffer is read before it is freed, so appending a string to itself works.
    const size_t total = size_t{_length} + other._length;
    char* buffer = static_cast<char*>(::operator new(total + 2));
    if (_length != 0) {
        std::memcpy(buffer, _buffer, _length);
    }
    std::memcpy(buffer + _length, other._buffer, other._length);
    buffer[total] = 0;
    buffer[total + 1] = 0;
    Free();
    _buffer = buffer;
    _length = static_cast<uint32_t>(total);
}

void ZynAbstractString::clear() {
    Free();
    _error = 0;
}

const char* ZynAbstractString::data() const { return _buffer != nullptr ? _buffer : kEmptyText; }

// ---------------------------------------------------------------------------------------------
// ZynUtf8String

ZynUtf8String::ZynUtf8String(const char* text, int length, bool /*unused*/) {
    if (text == nullptr) {
        return;
    }
    // A negative length means the text is measured up to its terminating zero byte.
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (!isStringLegalUTF8(text, static_cast<int>(size))) {
        ZYN_TRACE(TRACE_ERROR, "Invalid UTF-8 string <%.*s>", static_cast<int>(size), text);
        SetFailed(kInvalidUtf8);
        return;
    }
    AssignBytes(text, static_cast<uint32_t>(size));
}

ZynUtf8String::ZynUtf8String(const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (!isStringLegalUTF8(text.data(), static_cast<int>(text.size()))) {
        ZYN_TRACE(TRACE_ERROR, "Invalid UTF-8 string <%.*s>", static_cast<int>(text.size()), text.data());
        SetFailed(kInvalidUtf8);
        return;
    }
    AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
}

ZynUtf8String::ZynUtf8String(const ZynUtf16String& text) {
    const uint32_t src_sz = text.length();
    TRACE_ASSERT((src_sz % 2) == 0);
    // Only whole units are converted: a byte length of 5 converts 4 bytes, which is 2 units.
    const uint32_t sourceBytes = src_sz - src_sz % 2;  // an incomplete last unit is ignored
    if (sourceBytes == 0) {
        return;
    }
    // A unit becomes at most three bytes, a surrogate pair four.
    const size_t bound = size_t{sourceBytes} * 3 / 2 + 1;
    char* buffer = Allocate(bound);
    const UTF16* source = reinterpret_cast<const UTF16*>(text.data());
    const UTF16* const sourceEnd = source + sourceBytes / 2;
    UTF8* const targetBegin = reinterpret_cast<UTF8*>(buffer);
    UTF8* target = targetBegin;
    const ConversionResult result = ConvertUTF16toUTF8(&source, sourceEnd, &target, targetBegin + bound);
    if (result != conversionOK) {
        ZYN_TRACE(TRACE_ERROR, "Failed to convert UTF16 string. Error: %d", static_cast<int>(result));
        SetFailed(result);
        return;
    }
    SetLength(static_cast<uint32_t>(target - targetBegin));
}

ZynUtf8String::ZynUtf8String(const ZynLatin1String& text) {
    const uint32_t sourceBytes = text.length();
    if (sourceBytes == 0) {
        return;
    }
    // The capacity is twice the input, because each byte yields at most two: 0xE9 becomes 0xC3
    // 0xA9.
    char* buffer = Allocate(size_t{sourceBytes} * 2);
    const unsigned char* source = reinterpret_cast<const unsigned char*>(text.data());
    size_t written = 0;
    for (uint32_t i = 0; i < sourceBytes; ++i) {
        const unsigned char byte = source[i];
        if (byte == 0) {
            break;  // the zero byte ends the text
        }
        if (byte >= 0x80) {
            buffer[written++] = static_cast<char>(0xC0 | (byte >> 6));
            buffer[written++] = static_cast<char>(0x80 | (byte & 0x3F));
        } else if ((byte >= 1 && byte <= 8) || byte == 11 || byte == 12 || (byte >= 14 && byte <= 31)) {
            buffer[written++] = '?';
        } else {
            buffer[written++] = static_cast<char>(byte);
        }
    }
    SetLength(static_cast<uint32_t>(written));
}

bool operator==(const ZynUtf8String& a, const ZynUtf8String& b) {
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

// When the common bytes are equal, the shorter string is less: "ab" < "abc".
bool operator<(const ZynUtf8String& a, const ZynUtf8String& b) {
    const uint32_t common = a.length() < b.length() ? a.length() : b.length();
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) {
        return c < 0;
    }
    return a.length() < b.length();
}

// ---------------------------------------------------------------------------------------------
// ZynUtf16String

ZynUtf16String::ZynUtf16String(const char16_t* units, size_t count) {
    if (units == nullptr || count == 0) {
        return;
    }
    AssignBytes(units, static_cast<uint32_t>(count * 2));
}

ZynUtf16String::ZynUtf16String(const char16_t* units) {
    if (units == nullptr) {
        return;
    }
    size_t count = 0;
    while (units[count] != 0) {
        ++count;
    }
    AssignBytes(units, static_cast<uint32_t>(count * 2));
}

ZynUtf16String::ZynUtf16String(const std::u16string& text) : ZynUtf16String(text.data(), text.size()) {}

namespace {

// Strict UTF-8 to UTF-16 into a buffer of one unit per source byte. Returns the result; on success
// `unitsWritten` is set; on failure `failedAt` points at the sequence that failed.
ConversionResult DecodeUtf8(const char* text, uint32_t byteLength, char* buffer, size_t* unitsWritten,
                            const char** failedAt) {
    const UTF8* source = reinterpret_cast<const UTF8*>(text);
    UTF16* const targetBegin = reinterpret_cast<UTF16*>(buffer);
    UTF16* target = targetBegin;
    // The target limit is byteLength units, because each UTF-8 byte yields at most one unit: a
    // four-byte sequence gives two units and a one-byte sequence gives one.
    const ConversionResult result = ConvertUTF8toUTF16(&source, source + byteLength, &target, targetBegin + byteLength);
    *unitsWritten = static_cast<size_t>(target - targetBegin);
    *failedAt = reinterpret_cast<const char*>(source);
    return result;
}

}  // namespace

ConversionResult ZynUtf16String::AssignDecodedUtf8(const ZynAbstractString& text, const char** failedAt) {
    const uint32_t sourceBytes = text.length();
    *failedAt = text.data();
    if (sourceBytes == 0) {
        return conversionOK;
    }
    // The buffer is sourceBytes * 2 bytes, which is exactly the sourceBytes units that DecodeUtf8
    // allows as its target.
    char* buffer = Allocate(size_t{sourceBytes} * 2);
    size_t units = 0;
    const ConversionResult result = DecodeUtf8(text.data(), sourceBytes, buffer, &units, failedAt);
    if (result != conversionOK) {
        SetFailed(result);
        return result;
    }
    SetLength(static_cast<uint32_t>(units * 2));
    return conversionOK;
}

ZynUtf16String::ZynUtf16String(const ZynUtf8String& text) {
    const char* failedAt = nullptr;
    const ConversionResult result = AssignDecodedUtf8(text, &failedAt);
    if (result != conversionOK) {
        // rest counts the bytes from the failing sequence to the end, so the log shows only the
        // part that was not converted.
        const int rest = static_cast<int>(text.data() + text.length() - failedAt);
        ZYN_TRACE(TRACE_ERROR, "Conversion of <%.*s> returned %d", rest, failedAt, static_cast<int>(result));
    }
}

ZynUtf16String::ZynUtf16String(const ZynAmbientString& text) {
    const char* failedAt = nullptr;
    const ConversionResult result = AssignDecodedUtf8(text, &failedAt);
    if (result != conversionOK) {
        ZYN_TRACE(TRACE_ERROR, "Conversion failed with error %ld", static_cast<long>(result));
    }
}

int ZynUtf16String::Compare(const ZynUtf16String& left, const ZynUtf16String& right) {
    const int64_t lengthDifference = int64_t{left.length()} - int64_t{right.length()};
    const int byLength = lengthDifference < 0 ? -1 : (lengthDifference > 0 ? 1 : 0);
    // An empty string is compared by length alone: it sorts before any non-empty string, and two
    // empty strings are equal.
    if (left.length() == 0 || right.length() == 0) {
        return byLength;
    }
    const uint32_t common = left.length() < right.length() ? left.length() : right.length();
    const int c = std::memcmp(left.data(), right.data(), common);  // unsigned bytes
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    return byLength;
}

ZynUtf16String operator+(const ZynUtf16String& left, const ZynUtf16String& right) {
    ZynUtf16String result(left);
    result.Append(right);
    return result;
}

bool operator==(const ZynUtf16String& a, const ZynUtf16String& b) {
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

// ---------------------------------------------------------------------------------------------
// ZynFilePath

void ZynFilePath::AppendPath(const ZynUtf16String& component) {
    if (component.isEmpty() || !component.isValid() || !isValid()) {
        return;
    }
    if (isEmpty()) {
        Assign(component);
        return;
    }
    // Only the last unit of this path is checked: "a/" plus "b" gives "a/b", and "a" plus "b" also
    // gives "a/b".
    if (units()[unitCount() - 1] != kSeparator) {
        static const char16_t separator[1] = {kSeparator};
        Append(ZynUtf16String(separator, 1));
    }
    Append(component);
}

ZynFilePath ZynFilePath::operator+(const ZynUtf16String& text) const {
    ZynFilePath result(*this);
    result.Append(text);
    return result;
}

// ---------------------------------------------------------------------------------------------
// ZynLatin1String, ZynAmbientString

ZynLatin1String::ZynLatin1String(const char* text, int length) {
    if (text == nullptr) {
        return;
    }
    // A negative length means the text is measured up to its terminating zero byte, with no
    // validation.
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    AssignBytes(text, static_cast<uint32_t>(size));
}

ZynAmbientString::ZynAmbientString(const char* text) {
    if (text == nullptr) {
        return;
    }
    AssignBytes(text, static_cast<uint32_t>(std::strlen(text)));
}
