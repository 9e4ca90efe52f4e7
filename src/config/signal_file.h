// The signal configuration file of mode 1: where it is looked for and how its
// "AI" and "ALARM" sections become the device's signal and alarm-ID tables.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "signal_file_names.h"
#include "system.h"

namespace drelk_config {

// Snapshot member name to (signal ID, signal name).
using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;
// Alarm display name to alarm ID.
using AlarmIdMap = std::map<std::string, std::string>;

// The first of those names that exists, or the empty text when none does.
std::string find_signal_file(const host::System& system, unsigned data_id, const std::string& type);

// Splits a value at its first comma; a value without one is both halves.
std::pair<std::string, std::string> split_at_first_comma(const std::string& value);

// Finds the file, reads an ".ini" one into the tables (adding to and
// overwriting what they hold) and writes the configuration lines. A ".yaml"
// file is chosen but not read. Reader errors and a missing section pass out
// as Boost.PropertyTree's exceptions; entries stored before them stay.
void load_signal_file(const host::System& system, unsigned data_id, const std::string& type,
                      AiSignalMap& ai, AlarmIdMap& alarms);

}  // namespace drelk_config
