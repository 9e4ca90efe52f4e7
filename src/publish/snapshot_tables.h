// Every member of the JSON snapshot and the text tables of the state codes:
// constant data that the rebuild walks. The alarm members are the rows of
// kAlarms, so their names and bits are spelled in one place only.
#pragma once

#include <cstddef>

#include "drelk_data.h"
#include "signal_tables.h"

namespace drelk_signals {

constexpr std::size_t kAlarmCount = sizeof kAlarms / sizeof kAlarms[0];

static_assert(kSystemAlarmFlags == offsetof(drelk_Data_t, system_alarm_flags) &&
                  kUnitFaultFlags == offsetof(drelk_Data_t, unit_fault_flags) &&
                  kUnitAlarmFlags == offsetof(drelk_Data_t, unit_alarm_flags),
              "the alarm words sit where the record keeps them");

// Texts the snapshot publishes besides the tables' own.
inline constexpr char kAlertArray[] = "AlertArray";  // object of one boolean per alarm
inline constexpr char kAlarmText[] = "告警";         // alarm bit set
inline constexpr char kNormalText[] = "正常";        // alarm or fault bit clear
inline constexpr char kFaultText[] = "故障";         // the unit's fault bit set
inline constexpr char kInvalidText[] = "无效值";     // a code no table lists

// Text of each value of a state register, from 0 on.
struct TextTable {
  const char* const* texts;  // text of value 0, 1, ...
  std::size_t size;          // number of values listed
};

template <std::size_t N>
constexpr TextTable table_of(const char* const (&texts)[N]) {
  return {texts, N};
}

// The text a table gives for a value; a value it does not list is invalid.
constexpr const char* text_for(const TextTable& table, unsigned value) {
  return value < table.size ? table.texts[value] : kInvalidText;
}

inline constexpr const char* kNetworkModeTexts[] = {"不启用", "CAT1", "W5500", "双网"};
inline constexpr const char* kLinkageModeTexts[] = {"关闭", "强制", "自动"};
inline constexpr const char* kSeasonModeTexts[] = {"自动", "夏季", "冬季"};
inline constexpr const char* kGroupLinkageTexts[] = {"禁用", "启用"};
inline constexpr const char* kOnlineTexts[] = {"离线", "在线"};
inline constexpr const char* kRunStateTexts[] = {"离线", "关机", "待机", "清洗", "制冷", "通风"};
inline constexpr const char* kRunModeTexts[] = {"自动", "制冷", "通风", "关机"};
inline constexpr const char* kYesNoTexts[] = {"否", "是"};
// "PM2.5" here is an ASCII full stop and space, unlike the member names; the
// parentheses of 13 and the comma of 14 are full-width, the hyphen is ASCII.
inline constexpr const char* kLinkageStateTexts[] = {
    "联动关闭",
    "外部紧急联动",
    "机组离线联动",
    "强制联动",
    "强制精启",
    "PM2.5 故障联动",
    "关机联动",
    "通讯故障联动",
    "室外超限联动",
    "超温超湿联动",
    "温湿度回差联动",
    "故障锁定联动",
    "PM2.5 超限联动",
    "全局联动（群联）",
    "非联动，新风运行-空调未联动",
    "空调切换锁定联动中",
    "机组离线但关联室内超温超湿联动",
    "机组关机但关联室内超温超湿联动",
};

inline constexpr TextTable kNetworkMode = table_of(kNetworkModeTexts);
inline constexpr TextTable kLinkageMode = table_of(kLinkageModeTexts);
inline constexpr TextTable kSeasonMode = table_of(kSeasonModeTexts);
inline constexpr TextTable kGroupLinkage = table_of(kGroupLinkageTexts);
inline constexpr TextTable kOnline = table_of(kOnlineTexts);
inline constexpr TextTable kRunState = table_of(kRunStateTexts);
inline constexpr TextTable kRunMode = table_of(kRunModeTexts);
inline constexpr TextTable kYesNo = table_of(kYesNoTexts);
inline constexpr TextTable kLinkageState = table_of(kLinkageStateTexts);

// How a member's value is made from the record.
enum class Rule {
  RawInteger,    // the 16-bit field as an integer
  RawReal,       // the 16-bit field as a real
  Tenths,        // the field divided by 10 in single precision, widened to a real
  SignedTenths,  // as Tenths, the field read as signed 16-bit: temperatures go below zero
  Flag,          // integer 1 when the bit is set, else 0
  Text,          // the table's text for the field
  Fault,         // kFaultText when the bit is set, else kNormalText; no alarm entry
  Alarms,        // a run of kAlarms rows: kAlarmText or kNormalText, plus "AlertArray"
  RunTime,       // low + 65536 * high + fraction / 10, wrapping, as signed 32-bit
  Meter,         // the signed 32-bit value high:low divided by 100, toward zero
  Stamp,         // the record's time stamp as y-m-d h:m:s without leading zeros
};

// One row of the snapshot: a member, or a run of alarm members.
struct Member {
  const char* name = nullptr;        // display name; none for a run of alarms
  Rule rule = Rule::RawInteger;      // how the value is made
  std::size_t offset = 0;            // field; the low word of a run time, the high of a meter value
  std::size_t second = 0;            // high word of a run time, low word of a meter value
  std::size_t fraction = 0;          // tenths word of a run time
  unsigned bit = 0;                  // bit of a flag or of the fault
  const TextTable* table = nullptr;  // table of a text member
  std::size_t first_alarm = 0;       // first kAlarms row of a run
  std::size_t alarm_count = 0;       // kAlarms rows in the run
};

constexpr Member raw_integer(const char* name, std::size_t offset) {
  return {name, Rule::RawInteger, offset};
}
constexpr Member raw_real(const char* name, std::size_t offset) {
  return {name, Rule::RawReal, offset};
}
constexpr Member tenths(const char* name, std::size_t offset) {
  return {name, Rule::Tenths, offset};
}
constexpr Member signed_tenths(const char* name, std::size_t offset) {
  return {name, Rule::SignedTenths, offset};
}
constexpr Member flag(const char* name, std::size_t offset, unsigned bit) {
  return {name, Rule::Flag, offset, 0, 0, bit};
}
constexpr Member text(const char* name, std::size_t offset, const TextTable& table) {
  return {name, Rule::Text, offset, 0, 0, 0, &table};
}
constexpr Member fault(const char* name, std::size_t offset, unsigned bit) {
  return {name, Rule::Fault, offset, 0, 0, bit};
}
constexpr Member alarms(std::size_t first, std::size_t count) {
  return {nullptr, Rule::Alarms, 0, 0, 0, 0, nullptr, first, count};
}
constexpr Member run_time(const char* name, std::size_t low, std::size_t high,
                          std::size_t fraction) {
  return {name, Rule::RunTime, low, high, fraction};
}
constexpr Member meter(const char* name, std::size_t high, std::size_t low) {
  return {name, Rule::Meter, high, low};
}
constexpr Member stamp(const char* name) {
  return {name, Rule::Stamp, drelk_record::kStampOffset};
}

#define DRELK_AT(field) offsetof(drelk_Data_t, field)

// The value members in writing order: system block, unit state block,
// parameter and meter block. The dot in "PM2．5" is the full-width U+FF0E;
// the spaces in the two PM2．5 enable names are ASCII.
inline constexpr Member kMembers[] = {
    flag("急停开关使能", DRELK_AT(enable_flags), 0),
    flag("烟感报警使能", DRELK_AT(enable_flags), 1),
    flag("消防报警使能", DRELK_AT(enable_flags), 2),
    flag("水浸报警使能", DRELK_AT(enable_flags), 3),
    flag("室内 PM2．5 报警使能", DRELK_AT(enable_flags), 4),
    flag("室外 PM2．5 报警使能", DRELK_AT(enable_flags), 5),
    flag("设备联动使能", DRELK_AT(enable_flags), 6),
    text("网络方式", DRELK_AT(network_mode), kNetworkMode),
    raw_real("实际机组数量", DRELK_AT(unit_count)),
    raw_real("电表数量", DRELK_AT(meter_count)),
    signed_tenths("室外温度", DRELK_AT(outdoor_temperature)),
    tenths("室外湿度", DRELK_AT(outdoor_humidity)),
    signed_tenths("湿球温度", DRELK_AT(wet_bulb_temperature)),
    raw_integer("室内PM2．5", DRELK_AT(indoor_pm25)),
    raw_real("室外PM2．5", DRELK_AT(outdoor_pm25)),
    text("联动模式", DRELK_AT(linkage_mode), kLinkageMode),
    text("季节模式", DRELK_AT(season_mode), kSeasonMode),
    text("群联使能", DRELK_AT(group_linkage_enable), kGroupLinkage),
    text("网络状态", DRELK_AT(network_state), kOnline),
    alarms(0, 10),  // system_alarm_flags bits 0 to 9
    text("运行状态", DRELK_AT(run_state), kRunState),
    text("联动状态", DRELK_AT(linkage_state), kLinkageState),
    fault("无故障", DRELK_AT(unit_fault_flags), 0),
    alarms(10, 17),  // unit_fault_flags, then unit_alarm_flags
    signed_tenths("室内最高温度", DRELK_AT(indoor_max_temperature)),
    tenths("室内最高湿度", DRELK_AT(indoor_max_humidity)),
    text("清洗中", DRELK_AT(cleaning_active), kYesNo),
    run_time("累计运行时间", DRELK_AT(total_run_time_low), DRELK_AT(total_run_time_high),
             DRELK_AT(total_run_time_fraction)),
    run_time("联动运行时间", DRELK_AT(linkage_run_time_low), DRELK_AT(linkage_run_time_high),
             DRELK_AT(linkage_run_time_fraction)),
    text("运行模式", DRELK_AT(run_mode), kRunMode),
    signed_tenths("空调联动温度", DRELK_AT(ac_linkage_temperature)),
    tenths("空调联动湿度", DRELK_AT(ac_linkage_humidity)),
    signed_tenths("温度回差", DRELK_AT(temperature_hysteresis)),
    tenths("湿度回差", DRELK_AT(humidity_hysteresis)),
    signed_tenths("停机温度", DRELK_AT(stop_temperature)),
    signed_tenths("重启温度", DRELK_AT(restart_temperature)),
    raw_real("自动清洗间隔", DRELK_AT(auto_clean_interval)),
    raw_real("自动清洗时长", DRELK_AT(auto_clean_duration)),
    raw_real("缺水报警延时", DRELK_AT(water_shortage_alarm_delay)),
    raw_real("手动风速", DRELK_AT(manual_fan_speed)),
    raw_real("手动清洗请求", DRELK_AT(manual_clean_request)),
    raw_real("手动清洗时长", DRELK_AT(manual_clean_duration)),
    raw_real("电表地址高字节", DRELK_AT(meter_address_high)),
    raw_real("电表地址中字节", DRELK_AT(meter_address_mid)),
    raw_real("电表地址低字节", DRELK_AT(meter_address_low)),
    text("电表在线状态", DRELK_AT(meter_online), kOnline),
    meter("电表有功功率", DRELK_AT(meter_active_power_high), DRELK_AT(meter_active_power_low)),
    meter("A相电流", DRELK_AT(phase_a_current_high), DRELK_AT(phase_a_current_low)),
    meter("B相电流", DRELK_AT(phase_b_current_high), DRELK_AT(phase_b_current_low)),
    meter("C相电流", DRELK_AT(phase_c_current_high), DRELK_AT(phase_c_current_low)),
    stamp("更新时间"),
};

#undef DRELK_AT

// Value members the rows make: one per row, one per alarm of a run.
constexpr std::size_t value_member_count() {
  std::size_t n = 0;
  for (const Member& m : kMembers) n += m.rule == Rule::Alarms ? m.alarm_count : 1;
  return n;
}

// The alarm runs take every kAlarms row once, in order.
constexpr bool alarm_runs_cover_alarms() {
  std::size_t next = 0;
  for (const Member& m : kMembers) {
    if (m.rule != Rule::Alarms) continue;
    if (m.first_alarm != next) return false;
    next += m.alarm_count;
  }
  return next == kAlarmCount;
}

static_assert(value_member_count() == 76, "76 value members besides AlertArray");
static_assert(alarm_runs_cover_alarms(), "every alarm is published once, in order");

}  // namespace drelk_signals
