#include "health_options.h"

#include <algorithm>
#include <cmath>

#include "link_backend.h"

namespace drelk_host {

namespace {

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

host::HealthSettings health_settings(const HealthOptions& o, double interval_s,
                                     int response_timeout_ms) {
  host::HealthSettings s;
  s.rules.backoff_max = millis(o.backoff_max_s);
  s.rules.offline_failures = static_cast<unsigned>(o.offline_failures);
  // A device polled less often than the silence would be offline between
  // its rounds: the default follows the interval.
  s.rules.offline_silence =
      o.offline_after_s > 0 ? millis(o.offline_after_s) : millis(std::max(60.0, 3 * interval_s));
  s.probe_timeout = std::chrono::milliseconds(std::llround(o.probe_timeout_ms));
  s.response_timeout = std::chrono::milliseconds(response_timeout_ms);
  return s;
}

}  // namespace drelk_host
