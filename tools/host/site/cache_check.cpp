#include "cache_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drelk_data.h"
#include "record_stamp.h"

namespace drelk_host {

namespace {

// The record's stamp as a broken-down time; false when it is no date a
// clock gives.
bool stamp_of(const drelk_Data_t& r, std::tm& stamp) {
  if (!stamp_is_time(r)) return false;
  stamp = stamp_fields(r);
  return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar,
// counted in 64 bits: the target's time_t ends in 2038, and a stamp may lie
// anywhere up to the year 65535.
long long days_from_civil(long long year, int month, int day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long of_era = year - era * 400;
  const long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

long long seconds_of(const std::tm& t) {
  return days_from_civil(t.tm_year + 1900LL, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600 +
         t.tm_min * 60 + t.tm_sec;
}

// Seconds from `stamp` to `now`; both are local, so their difference as if
// both were UTC is the age.
long long seconds_between(const std::tm& stamp, const std::tm& now) {
  return seconds_of(now) - seconds_of(stamp);
}

std::string span_text(long long a) {
  if (a < 60) return std::to_string(a) + " s";
  if (a < 3600) return std::to_string(a / 60) + " min";
  if (a < 48 * 3600) return std::to_string(a / 3600) + " h";
  return std::to_string(a / 86400) + " days";
}

std::string age_text(long long seconds) {
  return seconds < 0 ? span_text(-seconds) + " ahead of this clock" : span_text(seconds) + " old";
}

}  // namespace

std::string foreign_record(const unsigned char* bytes, std::size_t length, unsigned data_id) {
  // The data ID leads every record, little-endian as the whole record is.
  unsigned char own[4];
  for (int i = 0; i < 4; ++i) own[i] = static_cast<unsigned char>(data_id >> (8 * i));
  const std::size_t shown = std::min<std::size_t>(length, sizeof own);
  if (std::memcmp(bytes, own, shown) == 0) return {};
  if (shown < sizeof own)
    return "holds bytes that are no record of data ID " + std::to_string(data_id);
  uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = id << 8 | bytes[i];
  return "holds a record of data ID " + std::to_string(id) + ", not " + std::to_string(data_id);
}

CacheVerdict judge_cache(const std::string& bytes, unsigned data_id, const std::tm& now) {
  CacheVerdict verdict;
  if (bytes.size() != sizeof(drelk_Data_t)) return verdict;
  drelk_Data_t r;
  std::memcpy(&r, bytes.data(), sizeof r);
  std::tm stamp;
  const auto owner =
      foreign_record(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), data_id);
  if (!owner.empty()) {
    verdict.hand_over = false;
    verdict.refusal = owner;
    return verdict;
  }
  if (!stamp_of(r, stamp)) {
    verdict.hand_over = false;
    verdict.refusal = "holds a record whose stamp is no valid date";
    return verdict;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", stamp.tm_year + 1900,
                stamp.tm_mon + 1, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec);
  verdict.stamp = text;
  const long long seconds = seconds_between(stamp, now);
  verdict.age = age_text(seconds);
  // Handed over, it would be published and judged for alarms as this
  // moment's readings.
  const bool old = seconds > kMostCacheAgeS;
  if (old || -seconds > kMostCacheAheadS) {
    verdict.hand_over = false;
    verdict.refusal = "holds a record of " + verdict.stamp + ", " + verdict.age + " (more than " +
                      span_text(old ? kMostCacheAgeS : kMostCacheAheadS) + ")";
  }
  return verdict;
}

}  // namespace drelk_host
