/*
 * Forwards the clock and file queries straight to the C library; real() builds its one shared
 * instance on first use.
 */
#include "system.h"

#include <unistd.h>

namespace host {

System::~System() = default;

std::time_t System::time() const {
  return ::time(nullptr);
}

bool System::localtime(std::time_t t, std::tm& out) const {
  return ::localtime_r(&t, &out);
}

int System::access(const char* path, int mode) const {
  return ::access(path, mode);
}

System& System::real() {
  static System system;
  return system;
}

}  // namespace host
