// A record for tests with a distinct value in every published field.
#pragma once

#include <cstring>

#include "drelk_data.h"

namespace drelk_test {

// Every published field holds a value of its own, so that a member reading
// the wrong offset shows; the two carried registers hold 0xffff, which no
// reader may publish.
inline drelk_Data_t distinct_record() {
  drelk_Data_t r;
  std::memset(&r, 0, sizeof r);
  r.enable_flags = 0x0041;
  r.network_mode = 4;
  r.unit_count = 3;
  r.meter_count = 2;
  r.outdoor_temperature = 253;
  r.outdoor_humidity = 655;
  r.wet_bulb_temperature = 65526;
  r.indoor_pm25 = 35;
  r.outdoor_pm25 = 80;
  r.linkage_mode = 2;
  r.season_mode = 1;
  r.group_linkage_enable = 1;
  r.network_state = 0;
  r.system_alarm_flags = 1u << 9;
  r.run_state = 5;
  r.linkage_state = 17;
  r.unit_fault_flags = 0x0001;
  r.unit_alarm_flags = 0;
  r.indoor_max_temperature = 301;
  r.indoor_max_humidity = 999;
  r.unit_register_22 = 0xffff;  // carried, never published
  r.unit_register_23 = 0xffff;
  r.cleaning_active = 1;
  r.total_run_time_low = 5;
  r.total_run_time_high = 1;
  r.total_run_time_fraction = 25;
  r.linkage_run_time_low = 0xffff;
  r.linkage_run_time_high = 0xffff;
  r.linkage_run_time_fraction = 90;
  r.run_mode = 3;
  r.ac_linkage_temperature = 265;
  r.ac_linkage_humidity = 600;
  r.temperature_hysteresis = 20;
  r.humidity_hysteresis = 123;
  r.stop_temperature = 150;
  r.restart_temperature = 180;
  r.auto_clean_interval = 24;
  r.auto_clean_duration = 10;
  r.water_shortage_alarm_delay = 30;
  r.manual_fan_speed = 4;
  r.manual_clean_request = 1;
  r.manual_clean_duration = 65535;
  r.meter_address_high = 0x12;
  r.meter_address_mid = 0x34;
  r.meter_address_low = 0x56;
  r.meter_online = 1;
  r.meter_active_power_high = 0xffff;  // -100
  r.meter_active_power_low = 0xff9c;
  r.phase_a_current_high = 0;  // 150
  r.phase_a_current_low = 150;
  r.phase_b_current_high = 0xffff;  // -150
  r.phase_b_current_low = 0xff6a;
  r.phase_c_current_high = 1;  // 65536
  r.phase_c_current_low = 0;
  r.stamp_year = 2024;
  r.stamp_month = 3;
  r.stamp_day = 5;
  r.stamp_hour = 7;
  r.stamp_minute = 4;
  r.stamp_second = 9;
  return r;
}

}  // namespace drelk_test
