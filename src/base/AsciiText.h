// Case in ASCII only, for text whose case rules are ASCII's whatever the locale: file-name
// extensions, format keys and brands, URL schemes and hosts, language codes. Bytes outside A-Z are
// left as they are (UTF-8 sequences pass unchanged).
#pragma once

#include <string>
#include <string_view>

constexpr char AsciiToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases A-Z in place.
inline void AsciiLowerInPlace(std::string& text) {
    for (char& c : text) {
        c = AsciiToLower(c);
    }
}

// Equal when lengths match and each byte matches with A-Z taken as a-z.
constexpr bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiToLower(a[i]) != AsciiToLower(b[i])) {
            return false;
        }
    }
    return true;
}
