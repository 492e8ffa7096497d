// Whole writes to an open file descriptor.
#pragma once

#include <cstddef>

// Writes all `size` bytes, going on after short writes and interrupted calls. Returns 0, or the
// errno value of the write that failed.
int WriteAll(int fd, const void* data, size_t size);
