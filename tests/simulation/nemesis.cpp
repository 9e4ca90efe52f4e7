/*
 * Decides one request's outcome in two stages: the controller's state can refuse it without using
 * the generator, and only then do random draws choose a drop, a delay or a distortion.
 */
#include "nemesis.h"

#include <algorithm>

namespace field {

// The schedule is held by reference, so it must outlive this object.
Nemesis::Nemesis(const Schedule& schedule)
    : schedule_(schedule), random_(schedule.seed ^ 0x6e656d65736973ULL) {}

Fate Nemesis::fate(int slave, Millis at, bool busy, bool early) {
  Fate f;
  const ControllerPlan* c = schedule_.controller(slave);
  if (!c) return f.why = "no such controller", f;
  if (std::any_of(c->outages.begin(), c->outages.end(),
                  [at](const Window& w) { return w.holds(at); })) {
    return f.why = "outage", f;
  }
  if (busy) return f.why = "busy", f;
  if (early) return f.why = "turnaround", f;
  // One draw picks at most one fault, as the shares are laid end to end: with drop 0.1 and late
  // 0.2, a draw of 0.25 is late.
  const double draw = unit_(random_);
  const FaultShares& s = schedule_.shares;
  if (draw < s.drop) return f.why = "dropped", f;
  f.answered = true;
  // Jitter of a fifth either way around the controller's own time.
  f.latency = Millis{static_cast<long>(c->latency.count() * (0.8 + 0.4 * unit_(random_)))};
  if (draw < s.drop + s.late) {
    f.latency =
        Millis{static_cast<long>(schedule_.response_timeout_ms * (1.0 + 0.5 * unit_(random_)))};
  } else if (draw < s.drop + s.late + s.crc) {
    f.fault = sim::Fault::bad_crc;
  } else if (draw < s.drop + s.late + s.crc + s.noise) {
    f.noise = 1 + static_cast<unsigned>(random_() % 8);
  }
  return f;
}

}  // namespace field
