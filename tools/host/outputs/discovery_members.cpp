#include "discovery_members.h"

#include <cstddef>

#include "member_glossary.h"
#include "record_view.h"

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

}  // namespace drelk_host
