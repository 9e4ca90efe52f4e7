#include "local_time.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <ctime>
#include <stdexcept>

namespace drelk_time {

boost::posix_time::ptime local_now(const host::System& system) {
  std::tm parts{};
  if (!system.localtime(system.time(), parts)) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  // Builds the date through the Gregorian checks, so a broken-down time that
  // names no real day raises the date library's own error.
  return boost::posix_time::ptime_from_tm(parts);
}

int64_t to_micros(const boost::posix_time::ptime& t) {
  if (t.is_special()) return kNoTime;
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return (t - epoch).total_microseconds();
}

}  // namespace drelk_time
