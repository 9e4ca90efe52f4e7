// A record found in the cache, judged before the device is handed it: the
// device takes any record of the right size and re-stamps it with the load
// time, so a record of another device or with no real stamp would pass as
// this device's fresh data.
#pragma once

#include <ctime>
#include <string>

namespace drelk_host {

struct CacheVerdict {
  bool hand_over = true;  // give the bytes to the device
  std::string refusal;    // why not, when not: "holds a record of data ID 7, not 1"
  std::string stamp;      // the record's own stamp, "2026-12-18 15:52:03"; empty when no record
  std::string age;        // "15 min old", "2 h ahead of this clock"
};

// Judges `bytes` for a device of `data_id` at local time `now`. Bytes that
// are no record in size are left to the device to refuse.
CacheVerdict judge_cache(const std::string& bytes, unsigned data_id, const std::tm& now);

}  // namespace drelk_host
