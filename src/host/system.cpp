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

bool FakeSystem::localtime(std::time_t t, std::tm& out) const {
  if (fail_localtime) return false;
  return ::gmtime_r(&t, &out) != nullptr;
}

}  // namespace host
