/*
 * Renames a numbered series one place up, from the highest number down, so that each file moves on
 * before the one below takes its name.
 */
#include "capture_rotation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace drelk_host {

std::string shift_names(const std::function<std::string(unsigned)>& name, unsigned last) {
  for (unsigned n = last; n > 0; --n) {
    const std::string from = name(n - 1), to = name(n);
    if (std::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) continue;
    return "cannot rotate " + from + " to " + to + ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace drelk_host
