/*
 * Converts paths from the program's UTF-16 units to the OS's UTF-8 bytes, and back. Both
 * constructors check their input and hand the units to Convert, which leaves either a name or an
 * errno value. ToFilePath goes the other way and accepts a name only when converting it back gives
 * the same bytes. IsLossless and Display build on these two directions.
 */
#include "base/ZynNativePath.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/ConvertUTF.h"

ZynNativePath::ZynNativePath(const ZynUtf16String& path) {
    if (!path.isValid()) {
        _error = EINVAL;
        return;
    }
    Convert(path.units(), path.unitCount());
}

ZynNativePath::ZynNativePath(const char16_t* units) {
    if (units == nullptr) {
        _error = EINVAL;
        return;
    }
    size_t count = 0;
    while (units[count] != 0) {
        ++count;
    }
    Convert(units, count);
}

void ZynNativePath::Convert(const char16_t* units, size_t count) {
    // Most names are ASCII: a unit is its byte.
    std::string ascii(count, '\0');
    size_t i = 0;
    // The copy stops at the first zero or non-ASCII unit. When it reaches count, every unit was
    // plain ASCII and the copy is the whole name.
    while (i < count && units[i] != 0 && units[i] < 0x80) {
        ascii[i] = static_cast<char>(units[i]);
        ++i;
    }
    if (i == count) {
        _name = std::move(ascii);
        return;
    }
    // The rest is scanned for a zero unit before any conversion, so a zero anywhere after the
    // ASCII prefix fails with EINVAL.
    for (; i < count; ++i) {
        if (units[i] == 0) {
            _error = EINVAL;  // the OS name would end early and name another file
            return;
        }
    }
    std::string name(count * 3, '\0');  // a unit becomes at most three bytes, a pair four
    const UTF16* source = units;
    UTF8* const targetBegin = reinterpret_cast<UTF8*>(name.data());
    UTF8* target = targetBegin;
    if (ConvertUTF16toUTF8Exact(&source, units + count, &target, targetBegin + name.size()) != conversionOK) {
        _error = EILSEQ;
        return;
    }
    // The buffer was sized for the worst case, so it is trimmed to what the converter wrote. For
    // example, u"é" leaves two bytes of a three-byte buffer.
    name.resize(static_cast<size_t>(target - targetBegin));
    _name = std::move(name);
}

bool ZynNativePath::ToFilePath(const char* name, size_t length, ZynFilePath& path) {
    path.clear();
    if (name == nullptr) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    if (std::memchr(name, 0, length) != nullptr) {
        return false;
    }
    std::u16string units(length, u'\0');
    const UTF8* source = reinterpret_cast<const UTF8*>(name);
    UTF16* target = units.data();
    if (ConvertUTF8toUTF16(&source, source + length, &target, units.data() + units.size()) != conversionOK) {
        return false;
    }
    units.resize(static_cast<size_t>(target - units.data()));
    ZynFilePath candidate(units);
    // The candidate is converted back and must match in length and in every byte. This way a name
    // is taken only when it would still point at the same file.
    const ZynNativePath back(candidate);
    if (!back.ok() || back.str().size() != length || std::memcmp(back.str().data(), name, length) != 0) {
        return false;
    }
    path = std::move(candidate);
    return true;
}

bool ZynNativePath::IsLossless(const std::string& name) {
    for (const char c : name) {
        if (c == '\0' || (static_cast<unsigned char>(c) & 0x80) != 0) {
            ZynFilePath path;
            return ToFilePath(name, path);
        }
    }
    return true;
}

std::string ZynNativePath::Display(const ZynUtf16String& path) {
    const ZynNativePath native(path);
    if (native.ok()) {
        return native.str();
    }
    std::u16string units = path.str();
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // A valid high-low pair is kept and stepped over as one. A lone surrogate or a zero unit
        // becomes U+FFFD, so the second conversion below succeeds.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            ++i;  // a whole pair
        } else if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) {
            units[i] = 0xFFFD;
        }
    }
    return ZynNativePath(ZynUtf16String(units)).str();
}
