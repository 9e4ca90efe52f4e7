#include "backoff.h"

#include <algorithm>

namespace drelk_mqtt {

std::chrono::milliseconds backoff_delay(const Backoff& backoff, unsigned failures) {
  auto delay = backoff.first;
  for (unsigned i = 1; i < failures && delay.count() > 0 && delay < backoff.most; ++i) delay *= 2;
  return std::min(delay, backoff.most);
}

}  // namespace drelk_mqtt
