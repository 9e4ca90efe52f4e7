// The clock and the file system as the devices use them, so that freshness,
// report periods and file search can be tested without the real system.
#pragma once

#include <atomic>
#include <ctime>

#include "host_interface.h"

namespace host {

class DRELK_HOST_API System {
 public:
  virtual ~System();
  // Calendar time, seconds since the Unix epoch.
  virtual std::time_t time() const;
  // Local broken-down time; false when the conversion fails.
  virtual bool localtime(std::time_t t, std::tm& out) const;
  // Like POSIX access().
  virtual int access(const char* path, int mode) const;

  static System& real();
};

// A settable clock for tests: local time is taken as UTC. Part of the test
// library, not of the host layer.
class FakeSystem : public System {
 public:
  explicit FakeSystem(std::time_t now = 1700000000) : now_(now) {}
  std::time_t time() const override { return now_; }
  bool localtime(std::time_t t, std::tm& out) const override;
  void set(std::time_t now) { now_ = now; }
  void advance(std::time_t seconds) { now_ += seconds; }
  bool fail_localtime = false;  // makes every conversion fail

 private:
  std::atomic<std::time_t> now_;  // read from several threads in tests
};

}  // namespace host
