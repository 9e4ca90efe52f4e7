// A data record as a person or a program reads it: the published members
// under their English keys, with units and rounded to the registers'
// resolution, as a readable block (table), one JSON Lines object (json) or
// a line of its key readings (summary). The values come from the
// snapshot's own readers, so they are what the plug-in publishes.
#pragma once

#include <json/value.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "drelk_data.h"

namespace drelk_host {

enum class PrintFormat { table, json, summary };

// The names --print takes, in the enumeration's order.
const std::vector<std::string>& print_format_names();
// The form of a name among them.
PrintFormat print_format(const std::string& name);

// A local time and its distance from UTC.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long utc_offset_s = 0;  // seconds east of UTC
};

// The local time of a calendar time, in the process's time zone.
LocalTime local_time(std::time_t t);
// The record's stamp read as a local time of the process's time zone; none
// when the stamp is no time a clock gives (stamp_is_time: a record that was
// never stamped, year 0 or 65535) or one this zone skips.
std::optional<LocalTime> stamp_time(const drelk_Data_t& record);
// ISO 8601 with the offset: 2024-03-05T07:04:09+08:00.
std::string iso8601(const LocalTime& t);

// An alarm the host was told of: raised (active) or cleared.
struct AlarmChange {
  std::string name;  // the alarm's name as the device gave it
  int level = 0;     // its level
  bool active = false;
  std::string text;  // its text; may be empty
};

// An analog value the device reported.
struct ReportValue {
  std::string signal_id;
  float value = 0;
};

// What the summary shows of a record, by English key, in writing order: the
// unit's readings on the device's line, its controller's on the
// controller's line.
inline constexpr const char* kSummaryUnitKeys[] = {"run_state", "indoor_max_temperature",
                                                   "indoor_max_humidity", "meter_active_power"};
inline constexpr const char* kSummaryControllerKeys[] = {"outdoor_temperature", "outdoor_humidity",
                                                         "indoor_pm25",         "outdoor_pm25",
                                                         "linkage_mode",        "network_state"};

// Whether a published member is the controller's own: read from its global
// registers (0 to 13: outdoor readings, PM2.5, modes, network, its own
// alarms), the same in the record of every unit it holds.
bool controller_wide(const std::string& name);
// Whether an alarm is one of the controller's own fault alarms. A limit
// alarm is named by its signal and set up per device: it is the device's.
bool controller_alarm(const AlarmChange& alarm);

// One record to print: the record, whose device and time it shows, and
// what happened with it.
struct PrintedRecord {
  drelk_Data_t record{};             // the record's bytes
  unsigned data_id = 0;              // the device's data ID
  std::optional<LocalTime> time;     // none: shown as no time
  std::vector<AlarmChange> alarms;   // alarms raised or cleared with it
  std::vector<ReportValue> reports;  // analog reports made with it
  Json::Value link;                  // counters that changed: name to change (objects nest)
  Json::Value health;                // the device's link state and this round's failures; null:
                                     // not shown (see shown_health)
  // 0: the table and the summary show the controller-wide members and
  // alarms with this record; else the data ID of the device that shows
  // them, a unit of the same controller.
  unsigned controller_with = 0;
};

// What the console shows of a device's health (host::Health::to_json with
// the round's time in "round_s"): {"state", "round_ms", "failed"}, the
// failures of the round by kind.
Json::Value shown_health(const Json::Value& health);
// A round that stored no record: the device, its time and its health, as a
// line of the table, one of the summary, or one JSON Lines object {"time",
// "device", "completed": false, "why", "health"}.
std::string render_stopped(PrintFormat format, unsigned data_id, const LocalTime& time,
                           const std::string& why, const Json::Value& health);

// The readable block, one line per member, ending in a line feed.
std::string render_table(const PrintedRecord& r);
// The device's line: its time, its health (state, the round's time, its
// failures; none for a decoded record), its key readings and the alarms
// raised and cleared; then, when it shows them, the controller's key
// readings and alarms on a line of their own. Each ended by a line feed.
std::string render_summary(const PrintedRecord& r);
// One JSON Lines object: {"time", "device", "values", "alarms", "reports",
// "link"}, ended by a line feed; every member, each object whole for a
// program that reads it.
std::string render_json(const PrintedRecord& r);
std::string render(PrintFormat format, const PrintedRecord& r);

// Every value member of the record in writing order, for a program to
// show: {"key", "name", "value", "unit"} with "english" beside a published
// text that has one; numbers rounded to the register's resolution.
Json::Value member_values(const drelk_Data_t& record);

// A float as a JSON number, the shortest text that reads back as the same
// float (25.3, not 25.299999237060547); null for NaN and the infinities.
std::string json_number(float value);

// The counters of `after` that differ from `before`, as their change;
// nested objects (counts by code) alike. Counters only grow, so changes are
// positive.
Json::Value counter_change(const Json::Value& before, const Json::Value& after);

}  // namespace drelk_host
