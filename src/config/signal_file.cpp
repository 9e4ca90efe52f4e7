/*
 * Fills the caller's signal and alarm-ID tables from the first candidate file that exists.
 * load_signal_file gets the name from find_signal_file, parses an ".ini" file whole into a
 * property tree and passes two sections to their readers, which cut each value with
 * split_at_first_comma.
 */
#include "signal_file.h"

#include <unistd.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <locale>

#include "log.h"

namespace drelk_config {

namespace {

// The size test comes first: without it the subtraction would wrap for a text shorter than the
// tail.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Section "AI": every line is one analog signal.
void read_ai(const boost::property_tree::ptree& section, AiSignalMap& ai) {
  for (const auto& line : section) ai[line.first] = split_at_first_comma(line.second.data());
}

// Section "ALARM": the alarm ID is the text before the first comma.
void read_alarms(const boost::property_tree::ptree& section, AlarmIdMap& alarms) {
  for (const auto& line : section) {
    std::string id = split_at_first_comma(line.second.data()).first;
    drelk_log::line("alarmSignalIdMap_ " + line.first + " : " + id);
    alarms[line.first] = std::move(id);
  }
}

}  // namespace

std::string find_signal_file(const host::System& system, unsigned data_id,
                             const std::string& type) {
  // Order decides: for data ID 7, "./ini/7.yaml" hides "./ini/7.ini".
  for (auto& name : signal_file_names(data_id, type)) {
    if (system.access(name.c_str(), F_OK) == 0) return name;
  }
  return {};
}

std::pair<std::string, std::string> split_at_first_comma(const std::string& value) {
  const auto comma = value.find(',');
  if (comma == std::string::npos) return {value, value};
  // "a,b,c" gives "a" and "b,c": later commas stay in the second half.
  return {value.substr(0, comma), value.substr(comma + 1)};
}

void load_signal_file(const host::System& system, unsigned data_id, const std::string& type,
                      AiSignalMap& ai, AlarmIdMap& alarms) {
  const std::string name = find_signal_file(system, data_id, type);
  if (name.empty()) {
    drelk_log::line("data_id:" + std::to_string(data_id) + " model:" + type + " b ini not found");
  }
  drelk_log::line("parse ini/yaml filename:" + name);
  if (name.empty()) return;
  // No reading of the YAML form is defined: choosing it leaves the tables.
  if (ends_with(name, ".ini")) {
    boost::property_tree::ptree tree;
    boost::property_tree::read_ini(name, tree, std::locale());
    // A missing "AI" throws here with both tables unchanged; a missing "ALARM" throws one line
    // later, with the signals already stored.
    read_ai(tree.get_child("AI"), ai);
    read_alarms(tree.get_child("ALARM"), alarms);
  }
  drelk_log::line("AI " + std::to_string(data_id));
  // Lists the whole table, including entries it held before this call.
  for (const auto& [key, signal] : ai) {
    drelk_log::line("first:" + key + " second:" + signal.first + " name:" + signal.second);
  }
}

}  // namespace drelk_config
