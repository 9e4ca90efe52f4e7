// The one rule of waiting after failures, for the port's reopens, an
// offline device's rounds and the broker's reconnects alike.
#pragma once

#include <algorithm>
#include <chrono>

namespace host {

// Pause before the n-th attempt (n from 1) after failures: `first`,
// doubling each time, never more than `limit` (nor less than `first`).
// Doubling stops at the limit, long before it could overflow; a `first` of
// zero stays zero.
inline std::chrono::milliseconds backoff_delay(std::chrono::milliseconds first,
                                               std::chrono::milliseconds limit, unsigned failures) {
  limit = std::max(limit, first);
  auto delay = first;
  for (unsigned n = 1; n < failures && delay.count() > 0 && delay < limit; ++n) delay *= 2;
  return std::min(delay, limit);
}

}  // namespace host
