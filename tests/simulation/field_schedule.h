// The field a simulated run meets, drawn whole from one seed before the run
// starts: the site (15 units on three controllers), how fast each controller
// answers, when it is silent, when the port or gateway is gone, how often a
// reply is late, corrupt, followed by noise or lost, and when an operator's
// control arrives. The same seed draws the same field, so a failing run is
// replayed exactly, and describe() prints what it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace field {

using Millis = std::chrono::milliseconds;

// The kind of line the site has.
enum class Framing { rtu, tcp };

// A stretch of the run, from its start.
struct Window {
  Millis from{0};
  Millis to{0};
  bool holds(Millis t) const { return t >= from && t < to; }
};

// One controller on the line: where it answers and how.
struct ControllerPlan {
  int slave = 1;                // its address (unit identifier behind a gateway)
  Millis latency{20};           // its usual time to answer, from the request's end
  std::vector<Window> outages;  // it answers nothing (unplugged, rebooting)
};

// One device of the site: a unit of a controller and its meter.
struct UnitPlan {
  unsigned data_id = 1;
  int slave = 1;  // its controller
  int unit = 1;   // unit index 1-15
  int meter = 1;  // meter number 1-10
};

// An operator's write of one setting, as a control of code 206.
struct ControlPlan {
  Millis at{0};
  unsigned data_id = 1;
  int address = 0;
  uint16_t value = 0;
};

// Shares of exchanges, 0 to 1, each drawn per request answered.
struct FaultShares {
  double late = 0;   // the reply comes 1.0 to 1.5 response timeouts after the request
  double crc = 0;    // the reply's checksum is wrong (RTU)
  double noise = 0;  // a burst of noise bytes follows the reply
  double drop = 0;   // no reply
};

struct Schedule {
  uint64_t seed = 1;
  Framing framing = Framing::rtu;
  Millis span{0};                           // of the run
  double interval_s = 60;                   // the site's, between a round's end and the next
  int response_timeout_ms = 1000;           // the line's
  int turnaround_ms = 0;                    // the site asks for (RTU)
  Millis controller_turnaround{0};          // the controllers miss a request sooner than this
  double backoff_max_s = 60;                // the site's cap of an offline device's pauses
  std::vector<ControllerPlan> controllers;  // by slave
  std::vector<UnitPlan> units;              // the site's devices
  std::vector<Window> port_down;            // the adapter gone or the gateway refusing connects
  FaultShares shares;                       // faults of single exchanges
  std::vector<ControlPlan> controls;        // in time order

  const ControllerPlan* controller(int slave) const;
  const UnitPlan* unit(unsigned data_id) const;
  // Everything above, a line each: what a failing seed prints.
  std::string describe() const;
};

// The field of `seed` for a run of `span`.
Schedule draw_schedule(uint64_t seed, Framing framing, Millis span);

// A value of 16 bits from a seed and a few numbers: how the controllers'
// registers move, reproducibly.
uint16_t mix16(uint64_t seed, uint64_t a, uint64_t b, uint64_t c);

}  // namespace field
