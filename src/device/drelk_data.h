// The device's data record: one packed block of 119 bytes that travels as it
// is to the host (SendSP), into history and back from the cache. Its layout
// is a file and wire format, so every byte position is fixed here.
#pragma once

#include <cstddef>
#include <cstdint>

// Multi-byte fields are little-endian. Both targets (x86-64 and 32-bit ARM
// hard-float) are little-endian, so the fields are read and written natively.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is little-endian");

struct __attribute__((packed)) drelk_Data_t {
  uint32_t data_id;                     // 0: the host's data ID of this device
  uint16_t enable_flags;                // 4: G 0, enable bits 0 to 6
  uint16_t network_mode;                // 6: G 1
  uint16_t unit_count;                  // 8: G 2
  uint16_t meter_count;                 // 10: G 3
  uint16_t outdoor_temperature;         // 12: G 4, tenths
  uint16_t outdoor_humidity;            // 14: G 5, tenths
  uint16_t wet_bulb_temperature;        // 16: G 6, tenths
  uint16_t indoor_pm25;                 // 18: G 7
  uint16_t outdoor_pm25;                // 20: G 8
  uint16_t linkage_mode;                // 22: G 9
  uint16_t season_mode;                 // 24: G 10
  uint16_t group_linkage_enable;        // 26: G 11
  uint16_t network_state;               // 28: G 12
  uint16_t system_alarm_flags;          // 30: G 13, alarm bits 0 to 9
  uint16_t run_state;                   // 32: U+16
  uint16_t linkage_state;               // 34: U+17
  uint16_t unit_fault_flags;            // 36: U+18
  uint16_t unit_alarm_flags;            // 38: U+19
  uint16_t indoor_max_temperature;      // 40: U+20, tenths
  uint16_t indoor_max_humidity;         // 42: U+21, tenths
  uint16_t unit_register_22;            // 44: U+22, carried, not interpreted
  uint16_t unit_register_23;            // 46: U+23, carried, not interpreted
  uint16_t cleaning_active;             // 48: U+24
  uint16_t total_run_time_low;          // 50: U+25
  uint16_t total_run_time_high;         // 52: U+26
  uint16_t linkage_run_time_low;        // 54: U+27
  uint16_t linkage_run_time_high;       // 56: U+28
  uint16_t total_run_time_fraction;     // 58: U+29, tenths added
  uint16_t linkage_run_time_fraction;   // 60: U+30, tenths added
  uint16_t run_mode;                    // 62: U+32 (U+33 has no field)
  uint16_t ac_linkage_temperature;      // 64: U+34, tenths
  uint16_t ac_linkage_humidity;         // 66: U+35, tenths
  uint16_t temperature_hysteresis;      // 68: U+36, tenths
  uint16_t humidity_hysteresis;         // 70: U+37, tenths
  uint16_t stop_temperature;            // 72: U+38, tenths
  uint16_t restart_temperature;         // 74: U+39, tenths
  uint16_t auto_clean_interval;         // 76: U+40
  uint16_t auto_clean_duration;         // 78: U+41
  uint16_t water_shortage_alarm_delay;  // 80: U+42
  uint16_t manual_fan_speed;            // 82: U+43
  uint16_t manual_clean_request;        // 84: U+44
  uint16_t manual_clean_duration;       // 86: U+45
  uint16_t meter_address_high;          // 88: M+0
  uint16_t meter_address_mid;           // 90: M+1
  uint16_t meter_address_low;           // 92: M+2
  uint16_t meter_online;                // 94: M+3
  uint16_t meter_active_power_high;     // 96: M+4 (high word first, unlike run times)
  uint16_t meter_active_power_low;      // 98: M+5
  uint16_t phase_a_current_high;        // 100: M+6
  uint16_t phase_a_current_low;         // 102: M+7
  uint16_t phase_b_current_high;        // 104: M+8
  uint16_t phase_b_current_low;         // 106: M+9
  uint16_t phase_c_current_high;        // 108: M+10
  uint16_t phase_c_current_low;         // 110: M+11
  uint16_t stamp_year;                  // 112: local time of the round's end
  uint8_t stamp_month;                  // 114
  uint8_t stamp_day;                    // 115
  uint8_t stamp_hour;                   // 116
  uint8_t stamp_minute;                 // 117
  uint8_t stamp_second;                 // 118
};

static_assert(sizeof(drelk_Data_t) == 119, "the record is 119 bytes");
static_assert(offsetof(drelk_Data_t, enable_flags) == 4, "global block starts at 4");
static_assert(offsetof(drelk_Data_t, run_state) == 32, "unit block starts at 32");
static_assert(offsetof(drelk_Data_t, run_mode) == 62, "U+32 lands at 62");
static_assert(offsetof(drelk_Data_t, ac_linkage_temperature) == 64, "U+34 lands at 64");
static_assert(offsetof(drelk_Data_t, meter_address_high) == 88, "meter block starts at 88");
static_assert(offsetof(drelk_Data_t, stamp_year) == 112, "the stamp starts at 112");
static_assert(offsetof(drelk_Data_t, stamp_second) == 118, "the stamp ends at 118");

namespace drelk_record {

constexpr std::size_t kSize = sizeof(drelk_Data_t);  // 119
constexpr std::size_t kStampOffset = 112;            // the seven stamp bytes

// Raw 16-bit field at a byte offset, little-endian.
inline uint16_t u16_at(const drelk_Data_t& r, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(&r) + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Stores registers, each little-endian, from a byte offset on.
inline void put_registers(drelk_Data_t& r, std::size_t offset, const uint16_t* values,
                          std::size_t count) {
  auto* p = reinterpret_cast<unsigned char*>(&r) + offset;
  for (std::size_t i = 0; i < count; ++i) {
    p[2 * i] = static_cast<unsigned char>(values[i] & 0xff);
    p[2 * i + 1] = static_cast<unsigned char>(values[i] >> 8);
  }
}

}  // namespace drelk_record
