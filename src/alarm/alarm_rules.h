// The rules of alarm evaluation as pure functions of their inputs: the fault
// alarm table, the hysteresis of threshold limits, the alarm texts and the
// analog report rules. The device members only walk their tables and call the
// host with what these return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>

#include "drelk_data.h"
#include "host_interface.h"
#include "signal_tables.h"

namespace drelk_alarm {

// ---- device fault alarms

// Rows of the fault alarm table: row 1 is "离线" (the unit reports run state
// 0), rows 2 to 28 are the alarm bits of the shared table in their order.
constexpr std::size_t kFaultRows = 1 + std::size(drelk_signals::kAlarms);
static_assert(kFaultRows == 28, "28 fault alarms");

// Display name of a row (1 to 28).
const char* fault_alarm_name(std::size_t row);
// Fixed alarm ID of a row as mode 2 reports it: "12080027" and the row in
// three digits.
std::string fault_alarm_id(std::size_t row);
// Whether the row's condition is present in the record.
bool fault_alarm_active(const drelk_Data_t& record, std::size_t row);

// ---- signal threshold maps

// Raised state of a limit after a round with value v: an upper limit is
// raised at v >= threshold and cleared at v <= recover, a lower limit is
// raised at v <= threshold and cleared at v >= recover. A value that is not a
// number neither raises nor clears.
bool threshold_raised(bool raised, float v, float threshold, float recover, bool upper);
// Text of a raised limit: 当前值{v}高于阈值:{threshold} (低于阈值: for a lower one).
std::string threshold_alarm_text(float v, float threshold, bool upper);

// ---- analog reports

// Absolute rule: v left the band around the last reported value (strictly).
bool absolute_change_fires(float last, float band, float v);
// Percentage rule: v left the band of `band` percent around the last value.
bool percent_change_fires(float last, float band, float v);
// Periodic rule: more than period minutes have passed since the last report.
// Compared in whole seconds; in single precision present-day clock values
// resolve only to 128 s, which would make a 1-minute period fire anywhere
// between 1 and 129 s after the last report.
bool period_due(uint32_t last_time, float period_minutes, std::time_t now);
// Whether any enabled rule of the setting fires for v at time now.
bool ao_report_due(const SMDVDevice::BAOSetting& setting, float v, std::time_t now);

// ---- number to text

// A float as alarm texts show it: nine significant digits of its exact value
// (%.9g of the widened float: 0.1 is 0.100000001, 1e10 is 1e+10), "nan" and
// "infinity" with a minus sign when the sign bit is set.
std::string float_text(float value);

}  // namespace drelk_alarm
