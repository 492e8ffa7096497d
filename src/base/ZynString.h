// The string family: one representation (a heap buffer of content plus two zero bytes, its byte
// length and an error code) and one class per encoding. Every conversion between encodings happens
// in a constructor of the target class. A failed conversion or validation never throws: it logs one
// ERROR line and yields an empty string that carries an error code.
//
// Error codes: 0 valid; 1, 2 or 3 the ConversionResult of a failed Unicode conversion; -1 invalid
// UTF-8. An invalid string is empty.
//
// On Linux, UTF-16 text and paths use char16_t (u"" literals, std::u16string), the path separator is
// "/", and the system code page (ZynAmbientString) is UTF-8. Text for log lines is UTF-8: log a
// UTF-16 string or a path with "%s" and ZynUtf8String(text).c_str().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ConvertUTF.h"

class ZynUtf8String;
class ZynUtf16String;
class ZynLatin1String;
class ZynAmbientString;

class ZynAbstractString {
public:
    ZynAbstractString() = default;
    ZynAbstractString(const ZynAbstractString& other);
    ZynAbstractString(ZynAbstractString&& other) noexcept;
    ZynAbstractString& operator=(const ZynAbstractString& other);
    ZynAbstractString& operator=(ZynAbstractString&& other) noexcept;
    virtual ~ZynAbstractString();

    // The content becomes a copy of the bytes; length 0 frees the buffer and makes the string empty
    // and valid. A valid result has error code 0.
    void AssignBytes(const void* bytes, uint32_t byteLength);
    // Copy: an empty or failed other makes this string empty with the other's error code; a valid
    // other gives its bytes and error code 0.
    void Assign(const ZynAbstractString& other);
    // Appends the other's bytes unchanged (no conversion). Nothing happens when the other is empty
    // or failed, nor when this string is failed (a failed string stays empty). The error code never
    // changes.
    void Append(const ZynAbstractString& other);
    // Frees the buffer; byte length and error code become 0.
    void clear();

    bool isEmpty() const { return _length == 0; }
    // Bytes of content, without the two zero bytes.
    uint32_t length() const { return _length; }
    int errorCode() const { return _error; }
    bool isValid() const { return _error == 0; }
    // The content followed by two zero bytes; never null (an empty string gives a static empty text).
    const char* data() const;

protected:
    // Makes the string empty with the given error code.
    void SetFailed(int errorCode);
    // Replaces the buffer by a new, zero-filled one with room for `capacity` bytes of content plus
    // the two zero bytes; length and error code become 0. Returns the buffer.
    char* Allocate(size_t capacity);
    // Sets the length of content written into the buffer of Allocate; 0 frees the buffer.
    void SetLength(uint32_t length);

private:
    void Free();

    char* _buffer = nullptr;  // content plus two zero bytes; null exactly when the length is 0
    uint32_t _length = 0;
    int32_t _error = 0;
};

// UTF-8 text. Built from C and standard strings it is validated; invalid text logs
// "Invalid UTF-8 string <...>" and leaves the string empty with error code -1.
class ZynUtf8String : public ZynAbstractString {
public:
    ZynUtf8String() = default;
    // Text and length in bytes (-1: up to the terminating zero byte); null gives an empty valid
    // string. The third argument is accepted for old callers and changes nothing.
    ZynUtf8String(const char* text, int length = -1, bool unused = false);
    ZynUtf8String(const std::string& text);
    // Converts; a failure logs "Failed to convert UTF16 string. Error: %d" and carries the result.
    explicit ZynUtf8String(const ZynUtf16String& text);
    // Converts; bytes 0x80 and above become two bytes, control bytes "?", a zero byte ends the text.
    explicit ZynUtf8String(const ZynLatin1String& text);

    // The text as a C string; never null.
    const char* c_str() const { return data(); }
    std::string str() const { return std::string(data(), length()); }

    // Byte order; equal only when byte-identical.
    friend bool operator==(const ZynUtf8String& a, const ZynUtf8String& b);
    friend bool operator!=(const ZynUtf8String& a, const ZynUtf8String& b) { return !(a == b); }
    friend bool operator<(const ZynUtf8String& a, const ZynUtf8String& b);
};

// UTF-16 code units (char16_t, little endian in memory); the byte length is twice the unit count.
class ZynUtf16String : public ZynAbstractString {
public:
    ZynUtf16String() = default;
    // `count` units; a null pointer or count 0 gives an empty string.
    ZynUtf16String(const char16_t* units, size_t count);
    // Units up to the terminating zero unit; null gives an empty string.
    ZynUtf16String(const char16_t* units);
    ZynUtf16String(const std::u16string& text);
    // Converts strictly; a failure logs "Conversion of <...> returned %d" and carries the result.
    explicit ZynUtf16String(const ZynUtf8String& text);
    // Converts from the system code page (UTF-8); a failure logs "Conversion failed with error %ld"
    // and carries the result.
    explicit ZynUtf16String(const ZynAmbientString& text);

    const char16_t* units() const { return reinterpret_cast<const char16_t*>(data()); }
    size_t unitCount() const { return length() / 2; }
    std::u16string str() const { return std::u16string(units(), unitCount()); }

    // Negative, zero or positive: the UTF-16LE bytes compared as unsigned bytes over the shorter
    // length, then the shorter first. The order of every ordered map and set of these strings.
    static int Compare(const ZynUtf16String& left, const ZynUtf16String& right);

    friend ZynUtf16String operator+(const ZynUtf16String& left, const ZynUtf16String& right);
    friend bool operator==(const ZynUtf16String& a, const ZynUtf16String& b);
    friend bool operator!=(const ZynUtf16String& a, const ZynUtf16String& b) { return !(a == b); }
    friend bool operator<(const ZynUtf16String& a, const ZynUtf16String& b) { return Compare(a, b) < 0; }

private:
    // Strict UTF-8 to UTF-16 of the text's bytes into this string; on failure the string is empty
    // with the result as its code, and failedAt points at the sequence that failed.
    ConversionResult AssignDecodedUtf8(const ZynAbstractString& text, const char** failedAt);
};

// A path: UTF-16 with "/" separators. An absolute path starts with "/". Hand it to the operating
// system only through the port layer (base/ZynPort.h), or as ZynNativePath (base/ZynNativePath.h).
class ZynFilePath : public ZynUtf16String {
public:
    static constexpr char16_t kSeparator = u'/';

    ZynFilePath() = default;
    ZynFilePath(const ZynUtf16String& text) { Assign(text); }
    ZynFilePath(const char16_t* units) : ZynUtf16String(units) {}
    ZynFilePath(const char16_t* units, size_t count) : ZynUtf16String(units, count) {}
    ZynFilePath(const std::u16string& text) : ZynUtf16String(text) {}
    // Converts UTF-8 text to a path (as ZynUtf16String does).
    explicit ZynFilePath(const ZynUtf8String& text) : ZynUtf16String(text) {}

    // Appends a component with exactly one "/" between. Nothing happens when the component is empty
    // or failed, or when this path is failed; an empty path becomes the component.
    void AppendPath(const ZynUtf16String& component);
    // This path followed directly by the text, no separator added.
    ZynFilePath operator+(const ZynUtf16String& text) const;
};

// ISO-8859-1 bytes, copied raw.
class ZynLatin1String : public ZynAbstractString {
public:
    ZynLatin1String() = default;
    // Bytes and length (-1: up to the terminating zero byte); null gives an empty string.
    ZynLatin1String(const char* text, int length = -1);
};

// Bytes in the system code page (UTF-8 on Linux): command-line and environment text, copied raw.
class ZynAmbientString : public ZynAbstractString {
public:
    ZynAmbientString() = default;
    // Bytes up to the terminating zero byte; null gives an empty string.
    ZynAmbientString(const char* text);
};
