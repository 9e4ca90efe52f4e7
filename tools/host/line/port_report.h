// Rounds stopped by a port that cannot be opened are told when the cause
// appears or changes, then once a minute with a count: an adapter unplugged
// for a day must not write a line per round.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace drelk_host {

class PortReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kRepeat{1};  // between two lines of one cause

  // Round `round` stopped at `now` because the port gave `cause`; the line
  // to show ("round 7 stopped: read (0, 14): cannot open ..." first, "round
  // 130 stopped: still cannot open ... (120 rounds stopped)" later), or
  // empty when nothing is to be shown.
  std::string stopped(long round, const std::string& request, const std::string& cause,
                      Clock::time_point now);
  // A round reached the controller: a later port failure is news again.
  void reached() { cause_.clear(); }

 private:
  std::string cause_;         // the cause last told; empty when none stands
  uint64_t rounds_ = 0;       // rounds stopped by it so far
  Clock::time_point told_{};  // when it was last told
};

}  // namespace drelk_host
