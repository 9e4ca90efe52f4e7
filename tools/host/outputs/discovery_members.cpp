#include "discovery_members.h"

#include "member_glossary.h"

namespace drelk_host {

namespace {

using drelk_glossary::kMemberGlosses;
using drelk_glossary::kValueMemberCount;
using drelk_mqtt::DiscoveryMember;
using drelk_mqtt::MemberKind;

DiscoveryMember member(std::size_t i) {
  const auto value = drelk_glossary::value_member(i);
  DiscoveryMember m;
  m.key = kMemberGlosses[i].key;
  if (value.rule == drelk_signals::Rule::Alarms) {
    m.kind = MemberKind::alarm;
    // The state carries a text member's English.
    m.on_text = drelk_glossary::kAlarmGloss;
    m.off_text = drelk_glossary::kNormalGloss;
  } else if (drelk_glossary::is_number(value.rule)) {
    m.kind = MemberKind::numeric;
    const HomeUnit home = home_unit(kMemberGlosses[i].unit);
    m.unit = home.unit;
    m.device_class = home.device_class;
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
