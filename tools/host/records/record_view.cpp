/*
 * Turns one record, with the alarms, reports, link counters and health that came with it, into a
 * table block, a one-device summary or a JSON line. Each of these views first makes a snapshot
 * document of the record and then walks it with for_each_value, so they share the glossary's order
 * and differ only in how a value is written. render picks the view; render_stopped serves a round
 * that gave no record. counter_change and shown_health prepare the link and health objects
 * beforehand, in the shape that append_changes and health_text read.
 */
#include "record_view.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "member_glossary.h"
#include "record_stamp.h"
#include "snapshot.h"
#include "trace.h"

namespace drelk_host {

namespace {

using drelk_glossary::kMemberGlosses;
using drelk_glossary::kValueMemberCount;
using drelk_glossary::MemberGloss;
using drelk_glossary::ValueMember;
using drelk_signals::Rule;

// The controller's own registers land in the record from its enable flags
// up to the unit's block.
bool in_global_block(const ValueMember& member) {
  // The range is half open: enable_flags belongs to the controller, run_state is already the
  // unit's. This holds only while the record keeps the controller's block directly before the
  // unit's.
  return member.offset >= offsetof(drelk_Data_t, enable_flags) &&
         member.offset < offsetof(drelk_Data_t, run_state);
}

// The value member published as `name`, if any.
std::optional<ValueMember> member_named(const std::string& name) {
  // The glosses and value_member share one index, so the position where the name matches also
  // finds the rule and the offset.
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    if (name == kMemberGlosses[i].name) return drelk_glossary::value_member(i);
  }
  return std::nullopt;
}

// The member of the record's time stamp, by its published name.
constexpr const char* stamp_member() {
  // Found by its rule, not by a name written here, so a renamed member needs no change. The
  // assertion below lets snapshot_of use the result as a key without a null check.
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    if (drelk_glossary::value_member(i).rule == drelk_signals::Rule::Stamp) {
      return kMemberGlosses[i].name;
    }
  }
  return nullptr;
}
static_assert(stamp_member() != nullptr, "the record has a time stamp member");

// The snapshot document of the record, as the plug-in would publish it,
// but for its time stamp: the plug-in writes "2024-3-5 7:4:9", the host's
// own outputs ISO 8601 with the zone (a stamp that is no time as it came).
Json::Value snapshot_of(const drelk_Data_t& record) {
  Json::Value document(Json::objectValue);
  drelk_snapshot::assign_members(document, record, nullptr);
  // Must follow assign_members, whose own stamp text it replaces. When stamp_time gives nothing,
  // that text stays, so a bad stamp is still shown.
  if (const auto time = stamp_time(record)) document[stamp_member()] = iso8601(*time);
  return document;
}

// Calls f(gloss, member, value) for every value member, in writing order.
template <typename F>
void for_each_value(const Json::Value& document, F f) {
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    const MemberGloss& gloss = kMemberGlosses[i];
    f(gloss, drelk_glossary::value_member(i), document[gloss.name]);
  }
}

// A number to the register's resolution: 25.299999237060547 at one
// decimal is 25.3.
std::string number_text(const Json::Value& v, int decimals) {
  // The type is asked, not isIntegral, which is also true of a real 25.0: that must go on to the
  // decimals below and come out as "25.0", not "25".
  if (v.type() == Json::intValue || v.type() == Json::uintValue) {
    return std::to_string(v.asLargestInt());
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v.asDouble());
  return text;
}

// The shortest text that reads back as the same float: 25.3f is 25.3.
std::string float_text(float value) {
  char text[32];
  // Nine significant digits tell any two floats apart, so the loop ends with a faithful text at
  // the latest there. 25.3f gives "3e+01", then "25", then "25.3", which reads back equal and
  // stops it. Not-a-number equals nothing and runs to the end, which is why json_number sorts it
  // out first.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

// The JSON library writes the text, so a quote or a backslash in a name is escaped and cannot end
// the string early in the lines put together by hand below.
std::string quoted(const std::string& text) {
  return host::compact(Json::Value(text));
}

// The English of a published text, or null when it is its own.
const char* gloss_of(const ValueMember& member, const Json::Value& value) {
  // The value must be a string. A gloss equal to the text counts as none, or the table would show
  // the same word twice, the second time in brackets.
  const char* gloss = drelk_glossary::text_gloss(member, value.asCString());
  return gloss != nullptr && std::strcmp(gloss, value.asCString()) != 0 ? gloss : nullptr;
}

// The English key of an alarm name, or null when it is none of the members.
const char* key_of(const std::string& name) {
  for (const MemberGloss& gloss : kMemberGlosses) {
    if (name == gloss.name) return gloss.key;
  }
  return nullptr;
}

// The longest key in bytes, taken over all glosses, so the value column stays in the same place
// whether or not the controller's members are shown.
std::size_t key_width() {
  std::size_t width = 0;
  for (const MemberGloss& gloss : kMemberGlosses) width = std::max(width, std::strlen(gloss.key));
  return width;
}

std::string time_text(const std::optional<LocalTime>& time) {
  return time ? iso8601(*time) : "no time stamp";
}

// "requests +16, exceptions 4 +1": every counter of a change, nested ones
// under their parent's name.
void append_changes(std::string& out, const Json::Value& change, const std::string& prefix) {
  for (const std::string& name : change.getMemberNames()) {
    const Json::Value& v = change[name];
    // A nested object adds its name to the prefix and shares the same output, so the commas come
    // out right across levels: under "exceptions " the counter "4" with 1 becomes "exceptions 4
    // +1".
    if (v.isObject()) {
      append_changes(out, v, prefix + name + " ");
      continue;
    }
    if (!out.empty()) out += ", ";
    out += prefix + name + " +" + std::to_string(v.asLargestUInt());
  }
}

// Every member, or the unit's alone when `controller` is false.
void table_values(std::ostringstream& out, const Json::Value& document, bool controller) {
  // Two more than the longest key, so the resize below only pads, never cuts, and at least two
  // spaces stand before each value.
  const std::size_t width = key_width() + 2;
  for_each_value(
      document, [&](const MemberGloss& gloss, const ValueMember& member, const Json::Value& value) {
        if (!controller && in_global_block(member)) return;
        std::string key = gloss.key;
        key.resize(width, ' ');
        out << "  " << key;
        if (value.isString()) {
          out << value.asString();
          if (const char* gloss_text = gloss_of(member, value)) out << " (" << gloss_text << ")";
        } else {
          out << number_text(value, drelk_glossary::decimals(member.rule));
          if (gloss.unit[0] != '\0') out << ' ' << gloss.unit;
        }
        out << '\n';
      });
}

// "offline, round 0.15 s, failures: timeout 1" of shown_health's object.
std::string health_text(const Json::Value& health) {
  // Reads the shape shown_health makes, with round_ms in milliseconds: 150 is shown as 0.15 s. The
  // plug-in's own health object has round_s instead and must be converted first.
  std::ostringstream out;
  out << health["state"].asString() << ", round " << std::fixed << std::setprecision(2)
      << health["round_ms"].asDouble() / 1000 << " s, failures: ";
  std::string kinds;
  for (const auto& name : health["failed"].getMemberNames()) {
    kinds += (kinds.empty() ? "" : ", ") + name + " " + health["failed"][name].asString();
  }
  out << (kinds.empty() ? "none" : kinds);
  return out.str();
}

// The lines below the values: alarm changes, reports, link and health. When the controller's
// values are shown with another device, its alarms are left out here too, so they go with the
// values they belong to.
void table_events(std::ostringstream& out, const PrintedRecord& r) {
  for (const AlarmChange& a : r.alarms) {
    if (r.controller_with != 0 && controller_alarm(a)) continue;
    out << "  alarm " << (a.active ? "raised" : "cleared") << ": " << a.name;
    if (const char* key = key_of(a.name)) out << " (" << key << ")";
    out << ", level " << a.level;
    if (!a.text.empty() && a.text != a.name) out << ", " << a.text;
    out << '\n';
  }
  for (const ReportValue& report : r.reports) {
    out << "  report: " << report.signal_id << " = " << float_text(report.value) << '\n';
  }
  // An object without changes still prints "no change"; a link that is no object means there is
  // nothing to tell, and the line is left out.
  if (r.link.isObject()) {
    std::string changes;
    append_changes(changes, r.link, "");
    out << "  link: " << (changes.empty() ? "no change" : changes) << '\n';
  }
  if (r.health.isObject()) out << "  health: " << health_text(r.health) << '\n';
}

// A value as the summary shows it: a number with its unit, a text in English.
std::string summary_value(const MemberGloss& gloss, const ValueMember& member,
                          const Json::Value& value) {
  if (value.isString()) {
    const char* gloss_text = gloss_of(member, value);
    return gloss_text != nullptr ? gloss_text : value.asString();
  }
  std::string text = number_text(value, drelk_glossary::decimals(member.rule));
  if (gloss.unit[0] != '\0') text += std::string(" ") + gloss.unit;
  return text;
}

// "run_state ventilation, indoor_max_temperature 24.5 °C": the members of
// `keys`, in writing order.
template <std::size_t N>
std::string summary_readings(const Json::Value& document, const char* const (&keys)[N]) {
  std::string out;
  for_each_value(
      document, [&](const MemberGloss& gloss, const ValueMember& member, const Json::Value& value) {
        // The keys only choose; the order comes from the glossary, so reordering them changes
        // nothing. A key that no gloss has is passed over silently.
        const auto* const end = keys + N;
        if (std::find_if(keys, end,
                         [&](const char* k) { return std::strcmp(k, gloss.key) == 0; }) == end) {
          return;
        }
        if (!out.empty()) out += ", ";
        out += std::string(gloss.key) + ' ' + summary_value(gloss, member, value);
      });
  return out;
}

// "; alarms raised: water_shortage; cleared: drain_timeout" of the
// controller's own alarms or the device's; empty when none changed.
std::string summary_alarms(const std::vector<AlarmChange>& alarms, bool controllers) {
  std::string raised, cleared;
  for (const AlarmChange& a : alarms) {
    // render_summary calls this twice, once for each side, so each change appears in exactly one
    // of the two lines, or is dropped with the controller's line.
    if (controller_alarm(a) != controllers) continue;
    std::string& list = a.active ? raised : cleared;
    const char* key = key_of(a.name);
    list += (list.empty() ? "" : ", ") + (key != nullptr ? std::string(key) : a.name);
  }
  std::string out;
  if (!raised.empty()) out += "; alarms raised: " + raised;
  // The word "alarms" is written once: with nothing raised the text is "; alarms cleared:
  // drain_timeout", otherwise "; cleared: drain_timeout" follows the raised ones.
  if (!cleared.empty())
    out += std::string(raised.empty() ? "; alarms" : ";") + " cleared: " + cleared;
  return out;
}

// Written by hand because a Json::Value would sort the members by name and print 25.3 from a float
// with its full tail of digits. This way the glossary's order and the register's resolution are
// kept.
std::string json_values(const Json::Value& document) {
  std::string out = "{";
  for_each_value(
      document, [&](const MemberGloss& gloss, const ValueMember& member, const Json::Value& value) {
        // More than the opening brace means a member is already there and a comma is due. The
        // alarm and report lists use the same test.
        if (out.size() > 1) out += ',';
        out += quoted(gloss.key) + ':';
        if (value.isString()) {
          const char* gloss_text = gloss_of(member, value);
          out += quoted(gloss_text != nullptr ? gloss_text : value.asString());
        } else {
          out += number_text(value, drelk_glossary::decimals(member.rule));
        }
      });
  return out + '}';
}

// Name and text stay as published here, without the English key the table and the summary add, so
// a reader can match them with the plug-in's own.
std::string json_alarms(const std::vector<AlarmChange>& alarms) {
  std::string out = "[";
  for (const AlarmChange& a : alarms) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":" + quoted(a.name) + ",\"level\":" + std::to_string(a.level) +
           ",\"active\":" + (a.active ? "true" : "false") + ",\"text\":" + quoted(a.text) + '}';
  }
  return out + ']';
}

// Values go through json_number, so a report that is not a finite number becomes null and the line
// stays valid JSON.
std::string json_reports(const std::vector<ReportValue>& reports) {
  std::string out = "[";
  for (const ReportValue& report : reports) {
    if (out.size() > 1) out += ',';
    out += "{\"signal_id\":" + quoted(report.signal_id) +
           ",\"value\":" + json_number(report.value) + '}';
  }
  return out + ']';
}

}  // namespace

// The order must be that of PrintFormat's enumerators, as print_format turns a position in this
// list straight into the enumerator.
const std::vector<std::string>& print_format_names() {
  static const std::vector<std::string> names = {"table", "json", "summary"};
  return names;
}

// A name not in the list gives the table without any message, so a caller that wants to refuse it
// must check print_format_names itself.
PrintFormat print_format(const std::string& name) {
  const auto& names = print_format_names();
  const auto at = std::find(names.begin(), names.end(), name);
  return at == names.end() ? PrintFormat::table : static_cast<PrintFormat>(at - names.begin());
}

// The offset is the one in force at that moment, daylight saving included, so the same zone can
// give 3600 in winter and 7200 in summer.
LocalTime local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
}

// The stamp read as local time of the host's zone, or nothing when it names no moment there.
// stamp_is_time must come first, since mktime would quietly turn 30 February into a day in March.
std::optional<LocalTime> stamp_time(const drelk_Data_t& record) {
  if (!stamp_is_time(record)) return std::nullopt;
  std::tm tm = stamp_fields(record);
  // Leaves it to mktime whether daylight saving holds. The 0 from stamp_fields would claim
  // standard time and move a summer stamp by an hour.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves a local time the clock skips (into daylight saving time):
  // such a stamp is no time of this zone.
  const LocalTime local = local_time(t);
  // Where clocks jump from 2:00 to 3:00, a stamp of 2:30 comes back with another hour, and the
  // comparison rejects it.
  const bool same = local.year == record.stamp_year && local.month == record.stamp_month &&
                    local.day == record.stamp_day && local.hour == record.stamp_hour &&
                    local.minute == record.stamp_minute && local.second == record.stamp_second;
  if (!same) return std::nullopt;
  return local;
}

std::string iso8601(const LocalTime& t) {
  // Sign and size are handled apart, so the sign is not lost when the hours are zero: -1800 s
  // gives "-00:30", and -12600 s is 210 minutes, "-03:30".
  const long offset_min = (t.utc_offset_s < 0 ? -t.utc_offset_s : t.utc_offset_s) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.utc_offset_s < 0 ? '-' : '+', offset_min / 60,
                offset_min % 60);
  return text;
}

// Takes the published name, not the English key; a name that is no value member gives false.
bool controller_wide(const std::string& name) {
  const auto member = member_named(name);
  return member && in_global_block(*member);
}

// The name must be that of a member with the Alarms rule in the controller's block. Any other name
// counts as the device's, so its alarm is still shown with the device.
bool controller_alarm(const AlarmChange& alarm) {
  const auto member = member_named(alarm.name);
  return member && member->rule == Rule::Alarms && in_global_block(*member);
}

// A controller_with of 0 means this block carries the controller's values itself; any other number
// names the device whose block does, and they are left out here.
std::string render_table(const PrintedRecord& r) {
  std::ostringstream out;
  out << "device " << r.data_id << ", " << time_text(r.time) << '\n';
  if (r.controller_with != 0) {
    out << "  controller-wide values: with device " << r.controller_with << '\n';
  }
  table_values(out, snapshot_of(r.record), r.controller_with == 0);
  table_events(out, r);
  return out.str();
}

// One line for the unit, and a second, indented one for the controller only when controller_with
// is 0.
std::string render_summary(const PrintedRecord& r) {
  const Json::Value document = snapshot_of(r.record);
  std::string out = "device " + std::to_string(r.data_id) + ", " + time_text(r.time) + ": ";
  // A decoded record was no round of this run.
  if (r.health.isObject()) out += health_text(r.health) + "; ";
  out += summary_readings(document, kSummaryUnitKeys) + summary_alarms(r.alarms, false) + '\n';
  if (r.controller_with == 0) {
    out += "  controller: " + summary_readings(document, kSummaryControllerKeys) +
           summary_alarms(r.alarms, true) + '\n';
  }
  return out;
}

// Unlike the table and the summary, this does not look at controller_with: every line carries all
// values and alarms and stands alone. The link is always an object, empty when there is none,
// while health is left out if absent.
std::string render_json(const PrintedRecord& r) {
  std::string out = "{\"time\":";
  out += r.time ? quoted(iso8601(*r.time)) : "null";
  out += ",\"device\":" + std::to_string(r.data_id);
  out += ",\"values\":" + json_values(snapshot_of(r.record));
  out += ",\"alarms\":" + json_alarms(r.alarms);
  out += ",\"reports\":" + json_reports(r.reports);
  out += ",\"link\":" + (r.link.isObject() ? host::compact(r.link) : std::string("{}"));
  if (r.health.isObject()) out += ",\"health\":" + host::compact(r.health);
  return out + "}\n";
}

Json::Value shown_health(const Json::Value& health) {
  Json::Value shown(Json::objectValue);
  shown["state"] = health["state"];
  // Whole milliseconds: a JSON double would show 2.4140000000000001.
  shown["round_ms"] = static_cast<Json::Int64>(std::llround(health["round_s"].asDouble() * 1000));
  // A health object without a round or without failures gives an empty object here, so health_text
  // can list the kinds without asking and says "none".
  shown["failed"] = health["round"]["failed"].isObject() ? health["round"]["failed"]
                                                         : Json::Value(Json::objectValue);
  return shown;
}

// The health must already have shown_health's shape, as health_text reads it and the JSON line
// passes it on unchanged.
std::string render_stopped(PrintFormat format, unsigned data_id, const LocalTime& time,
                           const std::string& why, const Json::Value& health) {
  const std::string stopped =
      "device " + std::to_string(data_id) + ", " + iso8601(time) + ": round stopped, " + why;
  if (format == PrintFormat::table) return stopped + "\n  health: " + health_text(health) + "\n";
  if (format == PrintFormat::summary) return stopped + "; " + health_text(health) + "\n";
  Json::Value line(Json::objectValue);
  line["time"] = iso8601(time);
  line["device"] = data_id;
  // render_json writes no such member, so its presence tells a stopped round's line from a
  // record's.
  line["completed"] = false;
  line["why"] = why;
  line["health"] = health;
  return host::compact(line) + "\n";
}

// One object per value member, in the glossary's order. The English text is added only where it
// differs from the published one.
Json::Value member_values(const drelk_Data_t& record) {
  Json::Value members(Json::arrayValue);
  for_each_value(snapshot_of(record), [&](const MemberGloss& gloss, const ValueMember& member,
                                          const Json::Value& value) {
    Json::Value m(Json::objectValue);
    m["key"] = gloss.key;
    m["name"] = gloss.name;
    if (value.isString()) {
      m["value"] = value;
      if (const char* english = gloss_of(member, value)) m["english"] = english;
    } else if (value.isIntegral()) {
      m["value"] = value;
    } else {
      // Rounding through the text and back gives the double nearest to the decimal:
      // 25.299999237060547 becomes "25.3" and then 25.3.
      m["value"] =
          std::strtod(number_text(value, drelk_glossary::decimals(member.rule)).c_str(), nullptr);
    }
    m["unit"] = gloss.unit;
    members.append(std::move(m));
  });
  return members;
}

// The table stands after the switch, so every path returns a text, and a new enumerator without a
// case would print as a table.
std::string render(PrintFormat format, const PrintedRecord& r) {
  switch (format) {
    case PrintFormat::json:
      return render_json(r);
    case PrintFormat::summary:
      return render_summary(r);
    case PrintFormat::table:
      break;
  }
  return render_table(r);
}

std::string json_number(float value) {
  // JSON has no number for not-a-number and the infinities.
  if (value != value || value - value != 0) return "null";
  return float_text(value);
}

// What each counter gained between two readings; unchanged counters and empty groups are left out.
// From requests 4 to requests 20 with a new exceptions group holding 4: 1, the change is requests
// 16 and exceptions 4: 1.
Json::Value counter_change(const Json::Value& before, const Json::Value& after) {
  Json::Value change(Json::objectValue);
  for (const std::string& name : after.getMemberNames()) {
    const Json::Value& now = after[name];
    // With no earlier object, or a counter new in this reading, the value before is null and
    // counts as 0, so the whole count is the change.
    const Json::Value& then = before.isObject() ? before[name] : Json::Value::nullSingleton();
    if (now.isObject()) {
      Json::Value nested = counter_change(then, now);
      if (!nested.empty()) change[name] = nested;
    } else if (now.isNumeric()) {
      const Json::LargestUInt was = then.isNumeric() ? then.asLargestUInt() : 0;
      // The subtraction is unsigned, so counters must only grow between the two readings: a
      // smaller later value would wrap to a huge number.
      if (now.asLargestUInt() != was) change[name] = now.asLargestUInt() - was;
    }
  }
  return change;
}

}  // namespace drelk_host
