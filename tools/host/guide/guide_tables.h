// The tables of the commissioning guide, made from the tables the plug-in
// walks: the published members in English, the control signal IDs and the
// fault alarms. The guide holds each between two marker lines,
//   <!-- generated: NAME -->
//   <!-- end: NAME -->
// and a test fails when what stands there is not what is made here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace drelk_host {

// Markdown of one section: "members", "texts", "settings", "commands",
// "alarms", "health" (the link health settings), "summary" (the members
// of --print summary) or "entities" (the settings as Home Assistant sets
// them).
// Throws std::invalid_argument for any other name.
std::string guide_section(const std::string& name);

// The names of all sections.
std::vector<std::string> guide_section_names();

// The guide with every section between its markers made anew. Throws
// std::invalid_argument naming a marker that has no end or an unknown
// section.
std::string fill_guide_sections(const std::string& guide);

// A fault alarm as the guide lists it.
struct FaultAlarmRow {
  std::size_t row;   // 1 to 28
  std::string id;    // alarm ID in mode 2
  std::string name;  // display name
};
std::vector<FaultAlarmRow> fault_alarm_rows();

}  // namespace drelk_host
