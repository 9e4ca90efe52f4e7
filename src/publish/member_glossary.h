// What each published member means in English: a key, a unit and, for text
// members, the English of each text. For the host program's outputs and the
// documentation only; the plug-in publishes its own names and texts and
// never includes this header, so none of it lands in drelk.so.
//
// The rows follow the snapshot's members in writing order, each naming the
// member it glosses; the checks at the end fail the build when the two
// tables no longer agree.
#pragma once

#include <cstddef>

#include "snapshot_tables.h"

namespace drelk_glossary {

using drelk_signals::Rule;
using drelk_signals::TextTable;

// ---- the value members of the snapshot, one by one

// A value member as the snapshot writes it: a row of kMembers, or one alarm
// of a run.
struct ValueMember {
  const char* name = nullptr;        // display name
  Rule rule = Rule::RawInteger;      // how the value is made; Alarms for an alarm
  const TextTable* table = nullptr;  // table of a text member
  std::size_t offset = 0;            // record field it is made from (the first of several)
  unsigned bit = 0;                  // bit of a flag, the fault or an alarm
};

inline constexpr std::size_t kValueMemberCount = drelk_signals::value_member_count();

// The i-th value member in writing order (alarm runs taken apart).
constexpr ValueMember value_member(std::size_t i) {
  for (const drelk_signals::Member& m : drelk_signals::kMembers) {
    const std::size_t n = m.rule == Rule::Alarms ? m.alarm_count : 1;
    if (i < n) {
      if (m.rule == Rule::Alarms) {
        const drelk_signals::AlarmBit& a = drelk_signals::kAlarms[m.first_alarm + i];
        return {a.name, Rule::Alarms, nullptr, a.offset, a.bit};
      }
      return {m.name, m.rule, m.table, m.offset, m.bit};
    }
    i -= n;
  }
  return {};
}

// Decimals a value is shown with: the register's resolution.
constexpr int decimals(Rule rule) {
  return rule == Rule::Tenths || rule == Rule::SignedTenths ? 1 : 0;
}

// Whether a member's value is a number (the others are texts).
constexpr bool is_number(Rule rule) {
  return rule == Rule::RawInteger || rule == Rule::RawReal || rule == Rule::Tenths ||
         rule == Rule::SignedTenths || rule == Rule::Flag || rule == Rule::RunTime ||
         rule == Rule::Meter;
}

// ---- English of the published texts

// English of each text of a table, in the table's order.
struct TableGloss {
  const TextTable* table;      // the published texts
  const char* const* glosses;  // English of text 0, 1, ...
  std::size_t size;            // number of glosses
};

template <std::size_t N>
constexpr TableGloss gloss_of(const TextTable& table, const char* const (&glosses)[N]) {
  return {&table, glosses, N};
}

inline constexpr char kAlarmGloss[] = "alarm";      // 告警
inline constexpr char kNormalGloss[] = "normal";    // 正常
inline constexpr char kFaultGloss[] = "fault";      // 故障
inline constexpr char kInvalidGloss[] = "invalid";  // 无效值: a code no table lists

inline constexpr const char* kNetworkModeGlosses[] = {"disabled", "CAT1", "W5500", "dual network"};
inline constexpr const char* kLinkageModeGlosses[] = {"off", "forced", "auto"};
inline constexpr const char* kSeasonModeGlosses[] = {"auto", "summer", "winter"};
inline constexpr const char* kGroupLinkageGlosses[] = {"disabled", "enabled"};
inline constexpr const char* kOnlineGlosses[] = {"offline", "online"};
inline constexpr const char* kRunStateGlosses[] = {"offline",  "off",     "standby",
                                                   "cleaning", "cooling", "ventilation"};
inline constexpr const char* kRunModeGlosses[] = {"auto", "cooling", "ventilation", "off"};
inline constexpr const char* kYesNoGlosses[] = {"no", "yes"};
inline constexpr const char* kLinkageStateGlosses[] = {
    "linkage off",
    "external emergency linkage",
    "linkage: unit offline",
    "forced linkage",
    "forced start",
    "linkage: PM2.5 fault",
    "linkage: unit off",
    "linkage: communication fault",
    "linkage: outdoor over limit",
    "linkage: over temperature or humidity",
    "linkage: temperature or humidity hysteresis",
    "linkage: fault lock",
    "linkage: PM2.5 over limit",
    "global linkage (group)",
    "no linkage: fresh air running, air conditioners not linked",
    "linkage: air conditioner switch-over locked",
    "linkage: unit offline, indoor over temperature or humidity",
    "linkage: unit off, indoor over temperature or humidity",
};

inline constexpr TableGloss kTableGlosses[] = {
    gloss_of(drelk_signals::kNetworkMode, kNetworkModeGlosses),
    gloss_of(drelk_signals::kLinkageMode, kLinkageModeGlosses),
    gloss_of(drelk_signals::kSeasonMode, kSeasonModeGlosses),
    gloss_of(drelk_signals::kGroupLinkage, kGroupLinkageGlosses),
    gloss_of(drelk_signals::kOnline, kOnlineGlosses),
    gloss_of(drelk_signals::kRunState, kRunStateGlosses),
    gloss_of(drelk_signals::kRunMode, kRunModeGlosses),
    gloss_of(drelk_signals::kYesNo, kYesNoGlosses),
    gloss_of(drelk_signals::kLinkageState, kLinkageStateGlosses),
};

inline constexpr std::size_t kTableGlossCount = sizeof kTableGlosses / sizeof kTableGlosses[0];

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// Whether two tables list the same texts. Tables are told apart by what
// they hold: the sanitizers make the addresses of two objects something
// the compiler will not compare at compile time.
constexpr bool same_texts(const TextTable& a, const TextTable& b) {
  if (a.size != b.size) return false;
  for (std::size_t i = 0; i < a.size; ++i) {
    if (!same_text(a.texts[i], b.texts[i])) return false;
  }
  return true;
}

// Where a table's glosses stand in kTableGlosses; kTableGlossCount when it
// has none.
constexpr std::size_t table_gloss_index(const TextTable& table) {
  std::size_t i = 0;
  while (i < kTableGlossCount && !same_texts(*kTableGlosses[i].table, table)) ++i;
  return i;
}

// The glosses of a table, or null when it has none.
inline const TableGloss* table_gloss(const TextTable& table) {
  const std::size_t i = table_gloss_index(table);
  return i < kTableGlossCount ? &kTableGlosses[i] : nullptr;
}

// English of a text that a member publishes; null for a text that is its
// own English (the time stamp) or that the member never publishes.
inline const char* text_gloss(const ValueMember& m, const char* text) {
  if (same_text(text, drelk_signals::kInvalidText)) return kInvalidGloss;
  if (same_text(text, drelk_signals::kNormalText)) return kNormalGloss;
  if (m.rule == Rule::Alarms && same_text(text, drelk_signals::kAlarmText)) return kAlarmGloss;
  if (m.rule == Rule::Fault && same_text(text, drelk_signals::kFaultText)) return kFaultGloss;
  if (m.rule != Rule::Text) return nullptr;
  const TableGloss* g = table_gloss(*m.table);
  for (std::size_t i = 0; g != nullptr && i < g->size; ++i) {
    if (same_text(text, m.table->texts[i])) return g->glosses[i];
  }
  return nullptr;
}

// ---- the members in English

// One published member in English.
struct MemberGloss {
  const char* name;  // the published display name, as the snapshot spells it
  const char* key;   // English key: snake_case, unique
  const char* unit;  // unit of the scaled value; empty when it has none
};

// Every published member: the value members in writing order, then
// "AlertArray".
inline constexpr MemberGloss kMemberGlosses[] = {
    {"急停开关使能", "emergency_stop_enable", ""},
    {"烟感报警使能", "smoke_alarm_enable", ""},
    {"消防报警使能", "fire_alarm_enable", ""},
    {"水浸报警使能", "water_leak_alarm_enable", ""},
    {"室内 PM2．5 报警使能", "indoor_pm25_alarm_enable", ""},
    {"室外 PM2．5 报警使能", "outdoor_pm25_alarm_enable", ""},
    {"设备联动使能", "device_linkage_enable", ""},
    {"网络方式", "network_mode", ""},
    {"实际机组数量", "unit_count", ""},
    {"电表数量", "meter_count", ""},
    {"室外温度", "outdoor_temperature", "°C"},
    {"室外湿度", "outdoor_humidity", "%RH"},
    {"湿球温度", "wet_bulb_temperature", "°C"},
    {"室内PM2．5", "indoor_pm25", "µg/m³"},
    {"室外PM2．5", "outdoor_pm25", "µg/m³"},
    {"联动模式", "linkage_mode", ""},
    {"季节模式", "season_mode", ""},
    {"群联使能", "group_linkage", ""},
    {"网络状态", "network_state", ""},
    {"室外温湿度传感器故障", "outdoor_sensor_fault", ""},
    {"室内PM2．5传感器故障", "indoor_pm25_sensor_fault", ""},
    {"室外PM2．5传感器故障", "outdoor_pm25_sensor_fault", ""},
    {"外部急停故障", "external_emergency_stop", ""},
    {"外部消防故障", "external_fire_alarm", ""},
    {"外部烟感故障", "external_smoke_alarm", ""},
    {"外部水浸故障", "external_water_leak", ""},
    {"外部联动故障", "external_linkage_fault", ""},
    {"室内PM2．5超限报警", "indoor_pm25_over_limit", ""},
    {"室外PM2．5超限报警", "outdoor_pm25_over_limit", ""},
    {"运行状态", "run_state", ""},
    {"联动状态", "linkage_state", ""},
    {"无故障", "unit_fault", ""},
    {"新风MB通讯故障", "fresh_air_modbus_fault", ""},
    {"室内温湿度传感器故障", "indoor_sensor_fault", ""},
    {"电机过流故障", "motor_overcurrent", ""},
    {"新风风机故障", "fresh_air_fan_fault", ""},
    {"排风通讯故障", "exhaust_communication_fault", ""},
    {"空调通讯故障", "ac_communication_fault", ""},
    {"进水阀故障", "inlet_valve_fault", ""},
    {"排水阀故障", "drain_valve_fault", ""},
    {"缺水故障", "water_shortage", ""},
    {"室内温度超限", "indoor_temperature_over_limit", ""},
    {"室内湿度超限", "indoor_humidity_over_limit", ""},
    {"室外温湿度超限", "outdoor_over_limit", ""},
    {"室内高温告警", "indoor_high_temperature", ""},
    {"排水超时报警", "drain_timeout", ""},
    {"补水超时", "refill_timeout", ""},
    {"水位异常", "water_level_abnormal", ""},
    {"清洗故障", "cleaning_fault", ""},
    {"室内最高温度", "indoor_max_temperature", "°C"},
    {"室内最高湿度", "indoor_max_humidity", "%RH"},
    {"清洗中", "cleaning_active", ""},
    {"累计运行时间", "total_run_time", "h"},
    {"联动运行时间", "linkage_run_time", "h"},
    {"运行模式", "run_mode", ""},
    {"空调联动温度", "ac_linkage_temperature", "°C"},
    {"空调联动湿度", "ac_linkage_humidity", "%RH"},
    {"温度回差", "temperature_hysteresis", "°C"},
    {"湿度回差", "humidity_hysteresis", "%RH"},
    {"停机温度", "stop_temperature", "°C"},
    {"重启温度", "restart_temperature", "°C"},
    {"自动清洗间隔", "auto_clean_interval", "h"},
    {"自动清洗时长", "auto_clean_duration", "min"},
    {"缺水报警延时", "water_shortage_alarm_delay", "min"},
    {"手动风速", "manual_fan_speed", ""},
    {"手动清洗请求", "manual_clean_request", ""},
    {"手动清洗时长", "manual_clean_duration", "min"},
    {"电表地址高字节", "meter_address_high", ""},
    {"电表地址中字节", "meter_address_mid", ""},
    {"电表地址低字节", "meter_address_low", ""},
    {"电表在线状态", "meter_online", ""},
    {"电表有功功率", "meter_active_power", "kW"},
    {"A相电流", "phase_a_current", "A"},
    {"B相电流", "phase_b_current", "A"},
    {"C相电流", "phase_c_current", "A"},
    {"更新时间", "update_time", ""},
    {drelk_signals::kAlertArray, "alert_array", ""},
};

inline constexpr std::size_t kMemberGlossCount = sizeof kMemberGlosses / sizeof kMemberGlosses[0];

// ---- the checks that keep this table beside the snapshot's

// Each row glosses the member the snapshot writes at its place.
constexpr bool rows_follow_members() {
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    if (!same_text(kMemberGlosses[i].name, value_member(i).name)) return false;
  }
  return same_text(kMemberGlosses[kValueMemberCount].name, drelk_signals::kAlertArray);
}

constexpr bool is_snake_case(const char* key) {
  if (*key < 'a' || *key > 'z') return false;
  for (; *key != '\0'; ++key) {
    const bool ok = (*key >= 'a' && *key <= 'z') || (*key >= '0' && *key <= '9') || *key == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr bool keys_are_snake_case_and_unique() {
  for (std::size_t i = 0; i < kMemberGlossCount; ++i) {
    if (!is_snake_case(kMemberGlosses[i].key)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (same_text(kMemberGlosses[i].key, kMemberGlosses[j].key)) return false;
    }
  }
  return true;
}

// Only numbers carry units.
constexpr bool units_only_on_numbers() {
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    const bool number = is_number(value_member(i).rule);
    if (!number && kMemberGlosses[i].unit[0] != '\0') return false;
  }
  return true;
}

// Every text member's table has one gloss per text.
constexpr bool text_tables_glossed() {
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    const ValueMember m = value_member(i);
    if (m.rule != Rule::Text) continue;
    const std::size_t g = table_gloss_index(*m.table);
    if (g == kTableGlossCount || kTableGlosses[g].size != m.table->size) return false;
  }
  return true;
}

// A text that several tables publish has one English.
constexpr bool one_gloss_per_text() {
  for (const TableGloss& a : kTableGlosses) {
    for (const TableGloss& b : kTableGlosses) {
      for (std::size_t i = 0; i < a.size; ++i) {
        for (std::size_t j = 0; j < b.size; ++j) {
          const bool same = same_text(a.table->texts[i], b.table->texts[j]);
          if (same && !same_text(a.glosses[i], b.glosses[j])) return false;
        }
      }
    }
  }
  return true;
}

static_assert(kMemberGlossCount == kValueMemberCount + 1, "every member and AlertArray");
static_assert(rows_follow_members(), "the rows follow the snapshot's members in writing order");
static_assert(keys_are_snake_case_and_unique(), "English keys are unique snake_case");
static_assert(units_only_on_numbers(), "texts have no unit");
static_assert(text_tables_glossed(), "every text of every table has its English");
static_assert(one_gloss_per_text(), "the same text reads the same in English everywhere");

}  // namespace drelk_glossary
