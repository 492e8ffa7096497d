// How long a fault that waiting mends may last before it is one someone must act on: the library
// database that another program keeps locked, a disk that stays full. The log names such a fault at
// WARN when work meets it (the window says meanwhile why the work waits), and writes the one ERROR
// of its spell once what waits for it has waited this long.
#pragma once

#include <cstdint>

inline constexpr int64_t kLastingFaultSeconds = 120;
