// How the simulator is set up, whether it runs as drelk-sim or inside
// drelk-host --simulate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"

namespace sim {

struct SimSettings {
  std::vector<int> slaves{1};                       // slave addresses served, a controller each
  FaultShares faults;                               // shares, silence, seed
  std::chrono::milliseconds latency{0};             // wait before each reply
  bool pace = false;                                // also wait each frame's time on the line
  bool echo = false;                                // every request sent back before the reply
  bool strict_framing = false;                      // no answer at another speed, stop bits
  std::chrono::milliseconds turnaround{0};          // a request sooner after a reply is lost
  bool frozen = false;                              // values do not move
  std::vector<std::pair<int, uint16_t>> registers;  // fixed register values (--set)
  std::string replay;                               // a capture served back; empty: none
  double replay_speed = 1;                          // its delays divided by this
};

}  // namespace sim
