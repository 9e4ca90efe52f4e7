// Whether a record's stamp is a time a clock gives. The device stamps the
// local time of its round's end through the host's calendar, whose years run
// from the clock's epoch, 1970, to 9999, where the Gregorian calendar of the
// date library ends. A zeroed record, month 13, 30 February or 24:00 is no
// such time; the cache check and every printed record read stamps by this
// one rule.
#pragma once

#include <ctime>

#include "drelk_data.h"

namespace drelk_host {

inline constexpr int kFirstStampYear = 1970;  // the clock's epoch
inline constexpr int kLastStampYear = 9999;   // the calendar's end

inline bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of `month` (1 to 12) in `year`.
inline int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// The stamp's fields as a broken-down time, whatever they hold; whether it
// is a time at all is stamp_is_time's.
inline std::tm stamp_fields(const drelk_Data_t& r) {
  std::tm tm{};
  tm.tm_year = r.stamp_year - 1900;
  tm.tm_mon = r.stamp_month - 1;
  tm.tm_mday = r.stamp_day;
  tm.tm_hour = r.stamp_hour;
  tm.tm_min = r.stamp_minute;
  tm.tm_sec = r.stamp_second;
  return tm;
}

inline bool stamp_is_time(const drelk_Data_t& r) {
  if (r.stamp_year < kFirstStampYear || r.stamp_year > kLastStampYear) return false;
  if (r.stamp_month < 1 || r.stamp_month > 12) return false;
  if (r.stamp_day < 1 || r.stamp_day > days_in_month(r.stamp_year, r.stamp_month)) return false;
  return r.stamp_hour <= 23 && r.stamp_minute <= 59 && r.stamp_second <= 59;
}

}  // namespace drelk_host
