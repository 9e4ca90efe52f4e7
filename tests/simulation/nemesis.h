// The nemesis: what goes wrong with one request on its way to a controller
// and back, decided from the field's schedule and one seeded generator, so
// the same seed brings the same faults at the same requests.
#pragma once

#include <random>

#include "faults.h"
#include "field_schedule.h"

namespace field {

// What becomes of one request.
struct Fate {
  bool answered = false;                // a reply goes out
  Millis latency{0};                    // from the request's end to the reply's first byte
  sim::Fault fault = sim::Fault::none;  // how the reply is distorted
  unsigned noise = 0;                   // noise bytes after the reply
  const char* why = "";  // why none goes out: "outage", "busy", "turnaround", "dropped"
};

class Nemesis {
 public:
  explicit Nemesis(const Schedule& schedule);

  // The fate of a request that reached controller `slave` at `at`:
  // `busy` while its last reply is still on its way out, `early` when it
  // came inside the turnaround the controller needs.
  Fate fate(int slave, Millis at, bool busy, bool early);
  // A noise byte.
  uint8_t noise_byte() { return static_cast<uint8_t>(random_()); }

 private:
  const Schedule& schedule_;
  std::mt19937_64 random_;  // every chance of the run's exchanges
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

}  // namespace field
