// An event loop on real time, for tests that carry exchanges on a link
// directly (Link::transact drives them without running the loop).
#pragma once

#include "event_loop.h"

namespace drelk_test {

inline host::EventLoop& real_loop() {
  static host::RealTime time;
  static host::EventLoop loop(time);
  return loop;
}

}  // namespace drelk_test
