#include "backoff.h"

#include <algorithm>
#include <limits>

namespace drelk_mqtt {

std::chrono::milliseconds backoff_delay(const Backoff& backoff, unsigned failures) {
  auto delay = backoff.first;
  for (unsigned i = 1; i < failures && delay.count() > 0 && delay < backoff.most; ++i) delay *= 2;
  return std::min(delay, backoff.most);
}

unsigned failures_after(unsigned failures, std::optional<std::chrono::milliseconds> session,
                        const Backoff& backoff) {
  if (session && *session >= backoff.stable) return 1;
  return failures == std::numeric_limits<unsigned>::max() ? failures : failures + 1;
}

}  // namespace drelk_mqtt
