// A cached record is handed to the device only when it is this device's and
// its stamp is a date within a day before and an hour after the clock; the
// host names the record's own stamp and its age.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache_check.h"
#include "drelk_data.h"

namespace {

// Plain ints, so a case can hold values no calendar has, such as month 13, hour 24 or year 65535;
// record() narrows them to the field widths, which all the values used here fit.
struct Stamp {
  int year, month, day, hour, minute, second;
};

// Builds the raw bytes of a record that has only its data ID and stamp set, which is all these
// tests vary.
std::string record(uint32_t data_id, Stamp s) {
  drelk_Data_t r;
  // Clears padding as well as fields, since the whole struct is copied out as bytes below.
  std::memset(&r, 0, sizeof r);
  r.data_id = data_id;
  r.stamp_year = static_cast<uint16_t>(s.year);
  r.stamp_month = static_cast<uint8_t>(s.month);
  r.stamp_day = static_cast<uint8_t>(s.day);
  r.stamp_hour = static_cast<uint8_t>(s.hour);
  r.stamp_minute = static_cast<uint8_t>(s.minute);
  r.stamp_second = static_cast<uint8_t>(s.second);
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST(CacheCheck, OwnRecordWithADate) {
  std::tm now{};  // 2026-12-18 16:07:03, local
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
  now.tm_year = 126;
  now.tm_mon = 11;
  now.tm_mday = 18;
  now.tm_hour = 16;
  now.tm_min = 7;
  now.tm_sec = 3;
  const Stamp stamp{2026, 12, 18, 15, 52, 3};
  // The cases sit on both sides of each limit. A stamp of 16:07:03 the day before is exactly 24 h
  // old and passes; one second earlier is refused, though its age still reads 24 h because ages
  // are cut to whole units. In the same way 54 h 7 min reads as 2 days. Year 9999 still counts as
  // a date, while 0 and 10000 do not.
  struct Case {
    std::string bytes;
    bool hand_over;
    std::string said;  // refusal, or stamp and age
  } cases[] = {
      {record(1, stamp), true, "2026-12-18 15:52:03, 15 min old"},
      {record(1, {2026, 12, 18, 16, 7, 0}), true, "2026-12-18 16:07:00, 3 s old"},
      {record(1, {2026, 12, 17, 16, 7, 3}), true, "2026-12-17 16:07:03, 24 h old"},
      {record(1, {2026, 12, 18, 17, 7, 3}), true, "2026-12-18 17:07:03, 1 h ahead of this clock"},
      {record(1, {2026, 12, 17, 16, 7, 2}), false,
       "holds a record of 2026-12-17 16:07:02, 24 h old (more than 24 h)"},
      {record(1, {2026, 12, 16, 10, 0, 0}), false,
       "holds a record of 2026-12-16 10:00:00, 2 days old (more than 24 h)"},
      {record(1, {2024, 2, 29, 0, 0, 0}), false,
       "holds a record of 2024-02-29 00:00:00, 1023 days old (more than 24 h)"},
      {record(1, {2026, 12, 18, 17, 7, 4}), false,
       "holds a record of 2026-12-18 17:07:04, 1 h ahead of this clock (more than 1 h)"},
      {record(1, {2040, 1, 1, 0, 0, 0}), false,
       "holds a record of 2040-01-01 00:00:00, 4761 days ahead of this clock (more than 1 h)"},
      {record(1, {65535, 12, 31, 23, 59, 59}), false,
       "holds a record whose stamp is no valid date"},
      {record(1, {1970, 1, 1, 0, 0, 0}), false,
       "holds a record of 1970-01-01 00:00:00, 20805 days old (more than 24 h)"},
      {record(1, {9999, 12, 31, 23, 59, 59}), false,
       "holds a record of 9999-12-31 23:59:59, 2912091 days ahead of this clock (more than 1 h)"},
      {record(7, stamp), false, "holds a record of data ID 7, not 1"},
      {record(1, {0, 0, 0, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {2025, 2, 29, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {2026, 13, 1, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {2026, 4, 31, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {2026, 4, 30, 24, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {2026, 4, 30, 23, 60, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {2026, 4, 30, 23, 59, 60}), false, "holds a record whose stamp is no valid date"},
      {record(1, {0, 1, 1, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {65535, 1, 1, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {record(1, {10000, 1, 1, 0, 0, 0}), false, "holds a record whose stamp is no valid date"},
      {std::string(118, '\0'), true, ", "},  // no record: the device refuses it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const auto v = drelk_host::judge_cache(c.bytes, 1, now);
    EXPECT_EQ(v.hand_over, c.hand_over);
    // An accepted record is compared by stamp and age joined with a comma, so the all-zero bytes,
    // which yield neither, give just the separator.
    EXPECT_EQ(v.hand_over ? v.stamp + ", " + v.age : v.refusal, c.said);
  }
}

// Whose bytes are: the data ID that leads a record, little-endian, in as
// many bytes as there are.
TEST(CacheCheck, ForeignRecord) {
  // 0x01020304 is 16909060 in decimal and is stored as the bytes 04 03 02 01, so a shortened or
  // swapped read of the ID would show.
  const std::string own = record(0x01020304, {2026, 12, 18, 0, 0, 0});
  // An empty text means the bytes may be this device's. Two bytes 04 03 match the start of the ID
  // and pass; 04 05 differ but are too few to name another ID, hence the other wording. Four bytes
  // are enough to name one: the text "[AI]" reads as 0x5d49415b, which is 1565081947.
  struct Case {
    std::string bytes;
    std::string said;
  } cases[] = {
      {own, ""},
      {own.substr(0, 50), ""},
      {own.substr(0, 2), ""},
      {record(7, {2026, 12, 18, 0, 0, 0}), "holds a record of data ID 7, not 16909060"},
      {record(0x01020305, {}).substr(0, 4), "holds a record of data ID 16909061, not 16909060"},
      {"\x04\x05", "holds bytes that are no record of data ID 16909060"},
      {"[AI]\n", "holds a record of data ID 1565081947, not 16909060"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(drelk_host::foreign_record(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                         c.bytes.size(), 0x01020304),
              c.said);
  }
}

}  // namespace
