// The device's clock: the local time of a round, read through the host's
// system seam so tests can set it, and its lock-free mirror for readers on
// other threads.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <limits>

#include "system.h"

namespace drelk_time {

// Mirror value of a time that was never set (not-a-date-time).
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// Current local time, whole seconds. Throws std::runtime_error when the
// calendar time cannot be converted, and the date library's range errors
// (bad day of month, bad month) when the conversion yields an impossible date.
boost::posix_time::ptime local_now(const host::System& system);

// Microseconds since 1970-01-01 00:00 of the same (local) clock; kNoTime for
// special values.
int64_t to_micros(const boost::posix_time::ptime& t);

}  // namespace drelk_time
