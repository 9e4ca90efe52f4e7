// The settable clock of the tests, built into the test library only.
#include <ctime>

#include "system.h"

namespace host {

bool FakeSystem::localtime(std::time_t t, std::tm& out) const {
  if (fail_localtime) return false;
  return ::gmtime_r(&t, &out) != nullptr;
}

}  // namespace host
