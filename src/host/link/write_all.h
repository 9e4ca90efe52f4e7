// Writes all of a buffer to a descriptor, resuming after signals and short
// writes: a record or a frame goes out whole or the write counts as failed.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace host {

inline bool write_all(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace host
