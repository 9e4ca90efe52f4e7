// Display names and bits of the controller's alarms: one table that the JSON
// snapshot and the device fault alarms both walk, so a name is spelled once.
#pragma once

#include <cstddef>

namespace drelk_signals {

// One alarm bit of a 16-bit flag word of the record.
struct AlarmBit {
  const char* name;    // display name: snapshot member and alarm text
  std::size_t offset;  // byte offset of the flag word in the record
  unsigned bit;        // bit number, 0 is the least significant
};

constexpr std::size_t kSystemAlarmFlags = 30;  // system_alarm_flags
constexpr std::size_t kUnitFaultFlags = 36;    // unit_fault_flags
constexpr std::size_t kUnitAlarmFlags = 38;    // unit_alarm_flags

// The 27 alarms in writing order. The dot in "PM2．5" is the full-width
// U+FF0E: configuration files name alarms byte for byte.
inline constexpr AlarmBit kAlarms[] = {
    {"室外温湿度传感器故障", kSystemAlarmFlags, 0},
    {"室内PM2．5传感器故障", kSystemAlarmFlags, 1},
    {"室外PM2．5传感器故障", kSystemAlarmFlags, 2},
    {"外部急停故障", kSystemAlarmFlags, 3},
    {"外部消防故障", kSystemAlarmFlags, 4},
    {"外部烟感故障", kSystemAlarmFlags, 5},
    {"外部水浸故障", kSystemAlarmFlags, 6},
    {"外部联动故障", kSystemAlarmFlags, 7},
    {"室内PM2．5超限报警", kSystemAlarmFlags, 8},
    {"室外PM2．5超限报警", kSystemAlarmFlags, 9},
    {"新风MB通讯故障", kUnitFaultFlags, 4},
    {"室内温湿度传感器故障", kUnitFaultFlags, 5},
    {"电机过流故障", kUnitFaultFlags, 7},
    {"新风风机故障", kUnitFaultFlags, 8},
    {"排风通讯故障", kUnitFaultFlags, 9},
    {"空调通讯故障", kUnitFaultFlags, 10},
    {"进水阀故障", kUnitFaultFlags, 13},
    {"排水阀故障", kUnitFaultFlags, 14},
    {"缺水故障", kUnitFaultFlags, 15},
    {"室内温度超限", kUnitAlarmFlags, 0},
    {"室内湿度超限", kUnitAlarmFlags, 1},
    {"室外温湿度超限", kUnitAlarmFlags, 2},
    {"室内高温告警", kUnitAlarmFlags, 3},
    {"排水超时报警", kUnitAlarmFlags, 6},
    {"补水超时", kUnitAlarmFlags, 7},
    {"水位异常", kUnitAlarmFlags, 8},
    {"清洗故障", kUnitAlarmFlags, 9},
};

static_assert(sizeof kAlarms / sizeof kAlarms[0] == 27, "27 alarms");

}  // namespace drelk_signals
