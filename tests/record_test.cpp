/*
 * Pins the record's in-memory image from two sides: the compiler's own offsets and size are
 * compared with literal numbers, then values written through the register helper and through a
 * member are read back as raw bytes.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "drelk_data.h"

namespace {

// The record layout is a wire format: every field sits at its fixed offset.
TEST(Record, FieldOffsets) {
  struct Case {
    const char* field;
    std::size_t actual, expected;
  };
  // Not every field is listed: a field inserted, removed or resized shifts the offset of the
  // listed ones behind it.
  const Case cases[] = {
      {"data_id", offsetof(drelk_Data_t, data_id), 0},
      {"enable_flags", offsetof(drelk_Data_t, enable_flags), 4},
      {"system_alarm_flags", offsetof(drelk_Data_t, system_alarm_flags), 30},
      {"run_state", offsetof(drelk_Data_t, run_state), 32},
      {"unit_register_23", offsetof(drelk_Data_t, unit_register_23), 46},
      {"linkage_run_time_fraction", offsetof(drelk_Data_t, linkage_run_time_fraction), 60},
      {"run_mode", offsetof(drelk_Data_t, run_mode), 62},
      {"ac_linkage_temperature", offsetof(drelk_Data_t, ac_linkage_temperature), 64},
      {"manual_clean_duration", offsetof(drelk_Data_t, manual_clean_duration), 86},
      {"meter_address_high", offsetof(drelk_Data_t, meter_address_high), 88},
      {"meter_active_power_high", offsetof(drelk_Data_t, meter_active_power_high), 96},
      {"phase_c_current_low", offsetof(drelk_Data_t, phase_c_current_low), 110},
      {"stamp_year", offsetof(drelk_Data_t, stamp_year), 112},
      {"stamp_month", offsetof(drelk_Data_t, stamp_month), 114},
      {"stamp_second", offsetof(drelk_Data_t, stamp_second), 118},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << "field=" << c.field;
  // The last field starts at 118 and takes one byte, so 119 also rules out padding at the end.
  EXPECT_EQ(sizeof(drelk_Data_t), 119u);
}

// Registers are stored little-endian: 0x0041 from G 0 lands as 41 00 at 4.
TEST(Record, RegistersAreLittleEndian) {
  drelk_Data_t r;
  std::memset(&r, 0, sizeof r);
  const uint16_t words[] = {0x0041, 0xabcd};
  drelk_record::put_registers(r, 4, words, 2);
  // A view, not a copy: the later write to the stamp shows through it too.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  EXPECT_EQ(bytes[4], 0x41);
  EXPECT_EQ(bytes[5], 0x00);
  EXPECT_EQ(bytes[6], 0xcd);
  EXPECT_EQ(bytes[7], 0xab);
  // The same two words read as members: cd 00ab split over bytes 6 and 7 must give 0xabcd again.
  EXPECT_EQ(r.enable_flags, 0x0041);
  EXPECT_EQ(r.network_mode, 0xabcd);
  EXPECT_EQ(drelk_record::u16_at(r, 6), 0xabcd);
  // An odd, unaligned field reads back the same way.
  r.stamp_year = 2024;
  // 2024 is 0x07e8, so e8 lands at 112 and 07 at 113.
  EXPECT_EQ(bytes[112], 2024 & 0xff);
  EXPECT_EQ(bytes[113], 2024 >> 8);
}

}  // namespace
