#pragma once

#include <cstddef>

// Writes the `size` bytes at `bytes` to `fd`, going on after partial writes and calls a
// signal interrupted. Returns how many were written: fewer than `size` when a write failed,
// with errno telling why.
std::size_t writeAll(int fd, const void *bytes, std::size_t size);
