// The one way SQL text with values is built: SQLite's formatted-string allocation behind a format
// that is checked against its arguments at compile time.
//
// Conversions: "%d" takes an int (32 bits), "%lld" a 64-bit integer, "%q" / "%Q" / "%s" a C text;
// "%%" is a percent sign. Nothing else is accepted. Outside values (paths, tags, service ids,
// player-library names) go only through "%q" (inside single quotes) or "%Q"; "%s" takes only text
// built inside the library. A format whose conversions do not match the argument types does not
// compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sqlformat {

// 0 a 32-bit int, 1 a 64-bit integer, 2 a C text, 3 anything else.
template <typename T>
consteval int KindOf() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, int>) {
        return 0;
    } else if constexpr (std::is_same_v<U, long long> || (std::is_same_v<U, long> && sizeof(long) == 8)) {
        return 1;
    } else if constexpr (std::is_same_v<std::decay_t<U>, const char*> || std::is_same_v<std::decay_t<U>, char*>) {
        return 2;
    } else {
        return 3;
    }
}

// True when the format's conversions match the argument types one for one.
template <typename... Args>
consteval bool Matches(const char* format) {
    constexpr size_t count = sizeof...(Args);
    const int kinds[count + 1] = {KindOf<Args>()..., -1};
    size_t used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        int kind;
        if (*p == '\0') {
            return false;
        } else if (*p == '%') {
            continue;
        } else if (*p == 'd') {
            kind = 0;
        } else if (p[0] == 'l' && p[1] == 'l' && p[2] == 'd') {
            kind = 1;
            p += 2;
        } else if (*p == 'q' || *p == 'Q' || *p == 's') {
            kind = 2;
        } else {
            return false;
        }
        if (used >= count || kinds[used] != kind) {
            return false;
        }
        ++used;
    }
    return used == count;
}

// Not constant: reaching it in a constant evaluation stops the compilation.
inline void FormatDoesNotMatchArguments() {}

template <typename... Args>
struct Format {
    template <size_t N>
    consteval Format(const char (&format)[N]) : text(format) {
        if (!Matches<Args...>(format)) {
            FormatDoesNotMatchArguments();
        }
    }
    const char* text;
};

// What a checked argument is handed to SQLite as.
inline int Pass(int value) { return value; }
inline long long Pass(long long value) { return value; }
inline long long Pass(long value) { return value; }
inline const char* Pass(const char* value) { return value; }

}  // namespace sqlformat

// SQL text allocated by SQLite and freed with the object. Empty (null) when memory ran out.
class SqlText {
public:
    SqlText() = default;
    explicit SqlText(char* adopted) : _text(adopted) {}
    SqlText(SqlText&& other) noexcept : _text(other._text) { other._text = nullptr; }
    SqlText& operator=(SqlText&& other) noexcept;
    SqlText(const SqlText&) = delete;
    SqlText& operator=(const SqlText&) = delete;
    ~SqlText();

    // The text; "" when the allocation failed, so a failed text never runs as a statement of its own.
    const char* c_str() const { return _text != nullptr ? _text : ""; }
    bool ok() const { return _text != nullptr; }

private:
    char* _text = nullptr;
};

namespace sqlformat {
SqlText FormatChecked(const char* format, ...);
}

// Builds SQL text from a checked format: SqlFormat("... where Id = %d and Name = '%q'", id, name).
template <typename... Args>
SqlText SqlFormat(sqlformat::Format<std::type_identity_t<Args>...> format, Args... args) {
    return sqlformat::FormatChecked(format.text, sqlformat::Pass(args)...);
}
