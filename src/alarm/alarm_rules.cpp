#include "alarm_rules.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace drelk_alarm {

namespace {

constexpr const char* kOfflineName = "离线";
constexpr std::size_t kRunStateOffset = offsetof(drelk_Data_t, run_state);

const drelk_signals::AlarmBit& alarm_bit(std::size_t row) {
  return drelk_signals::kAlarms[row - 2];
}

}  // namespace

const char* fault_alarm_name(std::size_t row) {
  return row == 1 ? kOfflineName : alarm_bit(row).name;
}

std::string fault_alarm_id(std::size_t row) {
  char id[32];
  std::snprintf(id, sizeof id, "12080027%03u", static_cast<unsigned>(row));
  return id;
}

bool fault_alarm_active(const drelk_Data_t& record, std::size_t row) {
  if (row == 1) return drelk_record::u16_at(record, kRunStateOffset) == 0;
  const auto& a = alarm_bit(row);
  return (drelk_record::u16_at(record, a.offset) >> a.bit & 1u) != 0;
}

bool threshold_raised(bool raised, float v, float threshold, float recover, bool upper) {
  // Written so that every comparison with a NaN keeps the state it had.
  if (upper) return raised ? !(v <= recover) : v >= threshold;
  return raised ? !(v >= recover) : v <= threshold;
}

std::string threshold_alarm_text(float v, float threshold, bool upper) {
  return "当前值" + float_text(v) + (upper ? "高于阈值:" : "低于阈值:") + float_text(threshold);
}

bool absolute_change_fires(float last, float band, float v) {
  return last + band < v || last - band > v;
}

bool percent_change_fires(float last, float band, float v) {
  return (band + 100.0f) * last / 100.0f < v || (100.0f - band) * last / 100.0f > v;
}

bool period_due(uint32_t last_time, float period_minutes, std::time_t now) {
  // Every uint32_t and time_t of this century, and a float times 60, are
  // exact in a double.
  return static_cast<double>(now) >
         static_cast<double>(last_time) + static_cast<double>(period_minutes) * 60.0;
}

bool ao_report_due(const SMDVDevice::BAOSetting& s, float v, std::time_t now) {
  return (s.absoluteEnabled && absolute_change_fires(s.lastValue, s.absoluteBand, v)) ||
         (s.percentEnabled && percent_change_fires(s.lastValue, s.percentBand, v)) ||
         (s.periodEnabled && period_due(s.lastTime, s.period, now));
}

std::string float_text(float value) {
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isnan(value)) return sign + "nan";
  if (std::isinf(value)) return sign + "infinity";
  // Nine digits tell every float apart. to_chars gives %.9g as in the C
  // locale, whatever locale the host has set for printf.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                 std::chars_format::general, 9);
  return std::string(text, end.ptr);
}

}  // namespace drelk_alarm
