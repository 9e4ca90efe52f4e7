#include "cache_check.h"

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
  stamp = std::tm{};
  stamp.tm_year = r.stamp_year - 1900;
  stamp.tm_mon = r.stamp_month - 1;
  stamp.tm_mday = r.stamp_day;
  stamp.tm_hour = r.stamp_hour;
  stamp.tm_min = r.stamp_minute;
  stamp.tm_sec = r.stamp_second;
  return true;
}

// Both times are local: their difference as if both were UTC is the age.
std::string age_text(std::tm stamp, std::tm now) {
  const long long seconds = static_cast<long long>(timegm(&now)) - timegm(&stamp);
  const long long a = seconds < 0 ? -seconds : seconds;
  std::string text;
  if (a < 60) {
    text = std::to_string(a) + " s";
  } else if (a < 3600) {
    text = std::to_string(a / 60) + " min";
  } else if (a < 48 * 3600) {
    text = std::to_string(a / 3600) + " h";
  } else {
    text = std::to_string(a / 86400) + " days";
  }
  return seconds < 0 ? text + " ahead of this clock" : text + " old";
}

}  // namespace

CacheVerdict judge_cache(const std::string& bytes, unsigned data_id, const std::tm& now) {
  CacheVerdict verdict;
  if (bytes.size() != sizeof(drelk_Data_t)) return verdict;
  drelk_Data_t r;
  std::memcpy(&r, bytes.data(), sizeof r);
  std::tm stamp;
  if (r.data_id != data_id) {
    verdict.hand_over = false;
    verdict.refusal = "holds a record of data ID " + std::to_string(r.data_id) + ", not " +
                      std::to_string(data_id);
  } else if (!stamp_of(r, stamp)) {
    verdict.hand_over = false;
    verdict.refusal = "holds a record whose stamp is no valid date";
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", stamp.tm_year + 1900,
                  stamp.tm_mon + 1, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec);
    verdict.stamp = text;
    verdict.age = age_text(stamp, now);
  }
  return verdict;
}

}  // namespace drelk_host
