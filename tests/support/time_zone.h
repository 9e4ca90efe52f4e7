// Sets the process's time zone (TZ) for a test, and puts back the one it had.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace drelk_test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) {
      old_ = old;
      had_ = true;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string old_;   // TZ before the test
  bool had_ = false;  // whether TZ was set at all
};

}  // namespace drelk_test
