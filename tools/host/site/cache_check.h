// A stored record judged before it is trusted. The device takes any record
// of the right size and re-stamps it with the load time, so a record of
// another device, with no real stamp, or from long ago would pass as this
// device's fresh data; and a file that holds another device's records, or
// no records at all, is not to be written over or appended to.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace drelk_host {

// How far a cached record's stamp may lie from the clock and still be handed
// over: a day covers a restart or a power cut the site comes back from the
// same day; an hour ahead covers local time going back at the end of
// daylight saving time (stamps are local) and a clock that drifted.
constexpr long long kMostCacheAgeS = 24 * 3600;
constexpr long long kMostCacheAheadS = 3600;

struct CacheVerdict {
  bool hand_over = true;  // give the bytes to the device
  std::string refusal;    // why not, when not: "holds a record whose stamp is no valid date"
  std::string stamp;      // the record's own stamp, "2026-12-18 15:52:03"; empty when no record
  std::string age;        // "15 min old", "2 h ahead of this clock"
};

// Why `length` bytes, a whole record or the start of one, are not a record
// of the device of `data_id`: "holds a record of data ID 7, not 1"; empty
// when they may be.
std::string foreign_record(const unsigned char* bytes, std::size_t length, unsigned data_id);

// Judges `bytes` for a device of `data_id` at local time `now`. Bytes that
// are no record in size are left to the device to refuse.
CacheVerdict judge_cache(const std::string& bytes, unsigned data_id, const std::tm& now);

}  // namespace drelk_host
