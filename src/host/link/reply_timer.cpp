#include "reply_timer.h"

#include <algorithm>

namespace host {

void ReplyTimer::sample(Duration latency) {
  latency = std::max(latency, Duration(0));
  if (!known_) {
    known_ = true;
    smoothed_ = latency;
    variation_ = latency / 2;
    return;
  }
  // The gains of RFC 6298: 1/4 for the variation, 1/8 for the latency; the
  // variation is updated first, against the old smoothed latency.
  const Duration error = latency > smoothed_ ? latency - smoothed_ : smoothed_ - latency;
  variation_ = (variation_ * 3 + error) / 4;
  smoothed_ = (smoothed_ * 7 + latency) / 8;
}

ReplyTimer::Duration ReplyTimer::timeout(Duration floor, Duration ceiling) const {
  if (!known_) return ceiling;
  return std::clamp(smoothed_ + 4 * variation_, std::min(floor, ceiling), ceiling);
}

}  // namespace host
