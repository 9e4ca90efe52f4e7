/*
 * Computes the wait from a failure count that the caller holds and passes back.
 */
#include "backoff.h"

#include <limits>

#include "backoff_delay.h"

namespace drelk_mqtt {

std::chrono::milliseconds backoff_delay(const Backoff& backoff, unsigned failures) {
  return host::backoff_delay(backoff.first, backoff.most, failures);
}

unsigned failures_after(unsigned failures, std::optional<std::chrono::milliseconds> session,
                        const Backoff& backoff) {
  if (session && *session >= backoff.stable) return 1;
  // Saturates at the maximum, because wrapping to 0 would restart the count.
  return failures == std::numeric_limits<unsigned>::max() ? failures : failures + 1;
}

}  // namespace drelk_mqtt
