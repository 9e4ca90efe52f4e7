#include "discovery_members.h"

#include <cstddef>

#include "control_members.h"
#include "member_glossary.h"
#include "record_view.h"
#include "setting_controls.h"

namespace drelk_host {

namespace {

using drelk_glossary::kMemberGlosses;
using drelk_glossary::kValueMemberCount;
using drelk_mqtt::DiscoveryMember;
using drelk_mqtt::MemberKind;

// A hysteresis is a difference of two readings, not a reading: Home
// Assistant would convert it as a temperature (a 2 °C band is no 35.6 °F).
bool is_difference(const std::string& key) {
  const std::string suffix = "_hysteresis";
  return key.size() > suffix.size() &&
         key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Members that tell how the controller is set up, not how the site is:
// diagnostic entities, and the rarely wanted among them off until enabled.
struct Diagnostic {
  const char* key;
  bool enabled;
};
constexpr Diagnostic kDiagnostics[] = {
    {"emergency_stop_enable", true},
    {"smoke_alarm_enable", true},
    {"fire_alarm_enable", true},
    {"water_leak_alarm_enable", true},
    {"indoor_pm25_alarm_enable", true},
    {"outdoor_pm25_alarm_enable", true},
    {"device_linkage_enable", true},
    {"network_mode", false},
    {"unit_count", false},
    {"meter_count", false},
    {"network_state", true},
    {"meter_address_high", false},
    {"meter_address_mid", false},
    {"meter_address_low", false},
    {"meter_online", true},
    {"update_time", false},
};

// A setting a control writes: shown as a sensor among the diagnostics,
// set through its own entity.
bool is_setting(std::size_t i) {
  for (const auto& row : drelk_control::kSettings) {
    if (drelk_control_members::member_of(row.reg) == i) return true;
  }
  for (const auto& row : drelk_control::kCommands) {
    if (drelk_control_members::member_of(row.reg) == i) return true;
  }
  return false;
}

void categorise(DiscoveryMember& m, std::size_t i) {
  if (is_setting(i)) m.entity_category = "diagnostic";
  for (const Diagnostic& d : kDiagnostics) {
    if (m.key != d.key) continue;
    m.entity_category = "diagnostic";
    m.enabled_by_default = d.enabled;
  }
}

drelk_mqtt::DiscoveryControl discovery_control(const SettingControl& c) {
  drelk_mqtt::DiscoveryControl d;
  d.key = c.key;
  d.controller = c.controller;
  if (c.kind == SettingKind::number) {
    d.component = "number";
    d.min = static_cast<double>(c.setting->low) / c.scale;
    d.max = static_cast<double>(c.setting->high) / c.scale;
    d.step = 1.0 / c.scale;
    d.unit = c.unit;
    d.device_class = c.device_class;
  } else {
    d.component = c.kind == SettingKind::select ? "select" : "switch";
    for (const auto& o : c.options) d.options.push_back(o.text);
  }
  return d;
}

DiscoveryMember member(std::size_t i) {
  const auto value = drelk_glossary::value_member(i);
  DiscoveryMember m;
  m.key = kMemberGlosses[i].key;
  m.controller = controller_wide(kMemberGlosses[i].name);
  if (value.rule == drelk_signals::Rule::Flag) {
    m.kind = MemberKind::flag;
  } else if (value.rule == drelk_signals::Rule::Alarms) {
    m.kind = MemberKind::alarm;
    // The state carries a text member's English.
    m.on_text = drelk_glossary::kAlarmGloss;
    m.off_text = drelk_glossary::kNormalGloss;
  } else if (drelk_glossary::is_number(value.rule)) {
    m.kind = MemberKind::numeric;
    const HomeUnit home = home_unit(kMemberGlosses[i].unit);
    m.unit = home.unit;
    if (!is_difference(m.key)) m.device_class = home.device_class;
    // Run times only grow, but for a wrap: statistics as a meter's.
    m.state_class = value.rule == drelk_signals::Rule::RunTime ? "total_increasing" : "measurement";
  } else {
    m.kind = MemberKind::text;
  }
  categorise(m, i);
  return m;
}

}  // namespace

HomeUnit home_unit(const std::string& unit) {
  struct Row {
    const char* unit;
    HomeUnit home;
  };
  // Home Assistant knows relative humidity as a plain percentage.
  static const Row kUnits[] = {
      {"°C", {"°C", "temperature"}}, {"%RH", {"%", "humidity"}}, {"µg/m³", {"µg/m³", "pm25"}},
      {"kW", {"kW", "power"}},       {"A", {"A", "current"}},    {"h", {"h", "duration"}},
      {"min", {"min", "duration"}},
  };
  for (const Row& row : kUnits) {
    if (unit == row.unit) return row.home;
  }
  return {unit, ""};
}

std::vector<DiscoveryMember> discovery_members() {
  std::vector<DiscoveryMember> members;
  members.reserve(kValueMemberCount);
  for (std::size_t i = 0; i < kValueMemberCount; ++i) members.push_back(member(i));
  return members;
}

std::vector<drelk_mqtt::DiscoveryControl> discovery_controls() {
  std::vector<drelk_mqtt::DiscoveryControl> controls;
  for (const auto& c : setting_controls()) controls.push_back(discovery_control(c));
  return controls;
}

}  // namespace drelk_host
