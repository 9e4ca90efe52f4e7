/*
 * Turns the site's state into the JSON documents the server answers with. Nothing here locks or
 * keeps state, so the caller must pass data that no other thread is changing meanwhile. The site
 * rows and the single-device document both start from common_json, so a field added there shows up
 * in both; the site then adds a few chosen members, the device its whole record, health and
 * reports. History is made from samples alone.
 */
#include "api.h"

#include <cstdlib>

namespace drelk_http {

namespace {

Json::Value rounds_json(const DeviceState& d) {
  Json::Value r(Json::objectValue);
  r["ended"] = static_cast<Json::UInt64>(d.rounds_ended);
  r["completed"] = static_cast<Json::UInt64>(d.rounds_completed);
  return r;
}

Json::Value alarms_json(const DeviceState& d) {
  Json::Value alarms(Json::arrayValue);
  for (const auto& [name, a] : d.alarms) {
    Json::Value v(Json::objectValue);
    v["name"] = name;
    v["level"] = a.level;
    v["text"] = a.text;
    alarms.append(std::move(v));
  }
  return alarms;
}

// Unix seconds, or null for none yet.
Json::Value time_json(std::int64_t t) {
  return t == 0 ? Json::Value() : Json::Value(static_cast<Json::Int64>(t));
}

Json::Value common_json(const DeviceState& d) {
  Json::Value v(Json::objectValue);
  v["device"] = d.data_id;
  v["slave"] = d.slave;
  v["state"] = state_of(d);
  // health is const here, so a missing key reads as null and is not inserted; until it holds a
  // string, the fixed text stands in.
  v["why"] = d.health["why"].isString() ? d.health["why"] : Json::Value("not heard from yet");
  v["rounds"] = rounds_json(d);
  v["last_completed"] = time_json(d.last_completed);
  Json::Value last(Json::objectValue);
  last["time"] = time_json(d.last_round);
  last["completed"] = d.last_round_completed;
  v["last_round"] = last;
  v["alarms"] = alarms_json(d);
  return v;
}

Json::Value summary_json(const SiteState& site) {
  Json::Value summary(Json::objectValue);
  // Each listed state starts at 0, so a reader finds it even with no device in it: two devices
  // online and one offline give offline 1, degraded 0, unknown 0, online 2.
  for (const char* state : kStatesByAttention) summary[state] = 0;
  for (const auto& [id, d] : site.devices) {
    Json::Value& n = summary[state_of(d)];
    n = n.asInt() + 1;
  }
  return summary;
}

// Keyed by member, unlike the array in device_json. Without a record the object is empty, and a
// key that member_values does not give is left out, not set to null.
Json::Value row_values(const DeviceState& d) {
  Json::Value values(Json::objectValue);
  if (!d.record) return values;
  for (const Json::Value& m : drelk_host::member_values(*d.record)) {
    for (const char* key : kRowKeys) {
      if (m["key"].asString() == key) values[key] = m;
    }
  }
  return values;
}

// The shortest decimal that reads back as the float: 25.3, not
// 25.299999237060547.
Json::Value as_json(float value) {
  const std::string text = drelk_host::json_number(value);
  // "null" must be caught first, since strtod would read it as 0.
  return text == "null" ? Json::Value() : Json::Value(std::strtod(text.c_str(), nullptr));
}

}  // namespace

Json::Value site_json(const SiteState& site, std::int64_t now) {
  Json::Value v(Json::objectValue);
  v["version"] = site.version;
  v["site"] = site.name;
  v["time"] = static_cast<Json::Int64>(now);
  v["summary"] = summary_json(site);
  v["line_up"] = site.line_up;
  v["line"] = site.line;
  v["mqtt"] = site.mqtt;
  Json::Value devices(Json::arrayValue);
  for (const auto& [id, d] : site.devices) {
    Json::Value row = common_json(d);
    row["values"] = row_values(d);
    devices.append(std::move(row));
  }
  v["devices"] = std::move(devices);
  return v;
}

Json::Value device_json(const DeviceState& d) {
  Json::Value v = common_json(d);
  v["health"] = d.health;
  v["values"] = d.record ? drelk_host::member_values(*d.record) : Json::Value(Json::arrayValue);
  Json::Value reports(Json::objectValue);
  for (const auto& [signal, value] : d.reports) reports[signal] = as_json(value);
  v["reports"] = reports;
  return v;
}

Json::Value history_json(unsigned data_id, unsigned minutes, const std::vector<Sample>& samples) {
  static constexpr auto kMembers = history_members();
  Json::Value v(Json::objectValue);
  v["device"] = data_id;
  v["minutes"] = minutes;
  v["slot_s"] = static_cast<Json::Int64>(HistoryRing::kSlotSeconds);
  Json::Value members(Json::arrayValue);
  for (const std::size_t i : kMembers) {
    Json::Value m(Json::objectValue);
    m["key"] = drelk_glossary::kMemberGlosses[i].key;
    m["unit"] = drelk_glossary::kMemberGlosses[i].unit;
    members.append(std::move(m));
  }
  v["members"] = std::move(members);
  Json::Value rows(Json::arrayValue);
  for (const Sample& s : samples) {
    // The time stands first, so the value of members[j] is at row[j + 1].
    Json::Value row(Json::arrayValue);
    row.append(static_cast<Json::Int64>(s.time));
    for (const float value : s.values) row.append(as_json(value));
    rows.append(std::move(row));
  }
  v["samples"] = std::move(rows);
  return v;
}

}  // namespace drelk_http
