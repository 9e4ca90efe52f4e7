/*
 * Builds the Home Assistant discovery configs for a device's members, settings and link health, as
 * retained messages. Members and settings share entity(), which ties a key to its place in the
 * state payload, to the availability topics and to a device block; health entities are built
 * separately from a fixed table. A node name made from the site and a number recurs in the topics,
 * unique IDs and device identifiers, which is how Home Assistant recognises an entity again.
 * Nothing is sent from here: the messages are returned to the caller, and no state is kept between
 * calls.
 */
#include "discovery.h"

#include <json/value.h>

#include <cctype>
#include <sstream>

#include "availability.h"
#include "trace.h"

namespace drelk_mqtt {

namespace {

// Words a key spells otherwise than a person writes them.
struct Spelling {
  const char* word;
  const char* written;
};
// Matched against whole lower-case words of a key, for display names alone; IDs and topics keep
// the key's own spelling.
constexpr Spelling kSpellings[] = {
    {"pm25", "PM2.5"}, {"ac", "AC"}, {"modbus", "Modbus"}, {"a", "A"}, {"b", "B"}, {"c", "C"},
};

std::string spelled(const std::string& word) {
  for (const Spelling& s : kSpellings) {
    if (word == s.word) return s.written;
  }
  return word;
}

// Goes into topics, unique IDs and device identifiers alike. Changing its form makes Home
// Assistant see new entities, while the retained configs under the old topics stay at the broker.
std::string unit_node(const DiscoveryDevice& device) {
  return "drelk_" + site_object_id(device.site) + "_" + std::to_string(device.data_id);
}

// Uses the controller's address rather than the data ID, so that units of one controller at one
// site arrive at the same name. Their via_device links rely on this, whichever unit announces the
// controller.
std::string controller_node(const DiscoveryDevice& device) {
  return "drelk_" + site_object_id(device.site) + "_controller_" + std::to_string(device.slave);
}

Json::Value device_block(const DiscoveryDevice& device, bool controller) {
  Json::Value block(Json::objectValue);
  block["manufacturer"] = "drelk";
  block["sw_version"] = DRELK_VERSION;
  if (controller) {
    block["identifiers"].append(controller_node(device));
    block["name"] = "drelk controller " + std::to_string(device.slave) + " at " + device.site;
    block["model"] = "fresh-air and air-conditioner linkage controller";
    return block;
  }
  block["identifiers"].append(unit_node(device));
  block["name"] = "drelk " + std::to_string(device.data_id) + " at " + device.site;
  block["model"] = "fresh-air and air-conditioner linkage unit";
  // Must equal the identifier in the controller's own block. It is set even when this device does
  // not announce the controller, since another unit may.
  block["via_device"] = controller_node(device);
  return block;
}

// Adds what depends on the kind. The payload texts are compared with what the value template
// renders, so an alarm needs the exact texts of the state, and a flag's number 1 is matched as
// "1".
void kind_members(Json::Value& c, const DiscoveryMember& member) {
  switch (member.kind) {
    case MemberKind::numeric:
      if (!member.state_class.empty()) c["state_class"] = member.state_class;
      if (!member.unit.empty()) c["unit_of_measurement"] = member.unit;
      break;
    case MemberKind::text:
      break;
    case MemberKind::alarm:
      // config() has already written a class the member brings; "problem" fills in for none.
      if (member.device_class.empty()) c["device_class"] = "problem";
      c["payload_on"] = member.on_text;
      c["payload_off"] = member.off_text;
      break;
    case MemberKind::flag:
      c["payload_on"] = "1";
      c["payload_off"] = "0";
      break;
  }
}

Json::Value origin() {
  Json::Value o(Json::objectValue);
  o["name"] = kOriginName;
  o["sw_version"] = DRELK_VERSION;
  return o;
}

// A unit's entities follow its own availability; the controller's are
// there while any of its units is.
void availability(Json::Value& c, const DiscoveryDevice& device, bool controller) {
  c["payload_available"] = kOnline;
  c["payload_not_available"] = kOffline;
  // Home Assistant takes either one availability_topic or an availability list, not both, hence
  // the early return. A controller without a list falls back to this device's topic.
  if (!controller || device.controller_availability.empty()) {
    c["availability_topic"] = device.topics.availability;
    return;
  }
  for (const auto& topic : device.controller_availability) {
    Json::Value a(Json::objectValue);
    a["topic"] = topic;
    c["availability"].append(a);
  }
  // With two units, one offline and one online, the controller's entities stay available. The
  // default mode, "latest", would follow whichever message came last.
  c["availability_mode"] = "any";
}

// What every entity of a member of the state has: its name, IDs, state,
// availability and device.
Json::Value entity(const DiscoveryDevice& device, const std::string& key, bool controller) {
  Json::Value c(Json::objectValue);
  c["name"] = display_name(key);
  c["state_topic"] = device.topics.state;
  // Subscripts, not attributes: value_json.values would be the dict's method.
  c["value_template"] = "{{ value_json['values']['" + key + "'] }}";
  availability(c, device, controller);
  c["device"] = device_block(device, controller);
  c["origin"] = origin();
  return c;
}

Json::Value config(const DiscoveryDevice& device, const std::string& node,
                   const DiscoveryMember& member) {
  // The cleaned key is also the one the value template looks up, so it has to match the key in the
  // state's "values". Cleaning turns a quote into '_', which keeps it from ending the template's
  // quoted subscript.
  const std::string key = object_id(member.key);
  Json::Value c = entity(device, key, member.controller);
  c["unique_id"] = node + "_" + key;
  if (!member.device_class.empty()) c["device_class"] = member.device_class;
  if (!member.entity_category.empty()) c["entity_category"] = member.entity_category;
  // Home Assistant enables an entity by default, so the member is written just for the exception.
  if (!member.enabled_by_default) c["enabled_by_default"] = false;
  kind_members(c, member);
  return c;
}

void control_kind_members(Json::Value& c, const DiscoveryControl& control) {
  if (control.component == "number") {
    c["min"] = control.min;
    c["max"] = control.max;
    c["step"] = control.step;
    c["mode"] = "box";
    if (!control.unit.empty()) c["unit_of_measurement"] = control.unit;
    if (!control.device_class.empty()) c["device_class"] = control.device_class;
  } else if (control.component == "select") {
    // The texts are offered as they stand and are also what the state is matched against, so they
    // must be spelled as in the state.
    for (const auto& o : control.options) c["options"].append(o);
  } else if (control.options.size() == 2) {
    // The order matters: off first, then on. These two are matched against the state's text, while
    // the payloads below are what Home Assistant sends to the command topic. For options "closed"
    // and "open", a state of "open" shows as on, and switching off sends "OFF".
    c["state_off"] = control.options[0];
    c["state_on"] = control.options[1];
    c["payload_off"] = "OFF";
    c["payload_on"] = "ON";
  }
}

// One diagnostic entity of the health payload.
struct HealthEntity {
  const char* key;            // object ID and the payload member read
  const char* name;           // as Home Assistant shows it
  const char* device_class;   // empty: none
  const char* unit;           // empty: none
  const char* template_path;  // the member of the health payload, as a subscript path
  const char* state_class;    // empty: none
};

// The template path, not the key, selects what is read: failed_exchanges reads 'failures', and
// reply_latency renders as {{ value_json['latency']['last_ms'] }}. The keys share the unit's node
// with its members, so a member of the same key would take the same unique ID.
constexpr HealthEntity kHealthEntities[] = {
    {"link_state", "Link state", "", "", "['state']", ""},
    {"last_seen", "Last seen", "timestamp", "", "['last_seen']", ""},
    {"failed_exchanges", "Failed exchanges", "", "", "['failures']", "total_increasing"},
    {"reply_latency", "Reply latency", "duration", "ms", "['latency']['last_ms']", "measurement"},
};

}  // namespace

std::string object_id(const std::string& text) {
  std::string id = text;
  for (char& c : id) {
    // Works byte by byte, so "fan.speed 1" becomes "fan_speed_1". Different texts can end up the
    // same: "a.b" and "a b" both give "a_b". The cast is needed because isalnum() is undefined for
    // negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  return id;
}

std::string display_name(const std::string& key) {
  std::istringstream words(key);
  std::string word;
  std::string name;
  while (std::getline(words, word, '_')) {
    // A leading or doubled '_' yields empty words, which would otherwise leave extra spaces.
    if (word.empty()) continue;
    if (!name.empty()) name += ' ';
    name += spelled(word);
  }
  // Capitalises the first letter alone: "supply_fan" gives "Supply fan". A key of nothing but
  // underscores leaves the name empty, which the test guards against.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string status_topic(const std::string& discovery_prefix) {
  return discovery_prefix + "/status";
}

std::vector<Message> discovery_messages(const DiscoveryDevice& device,
                                        const std::vector<DiscoveryMember>& members) {
  const std::string unit = unit_node(device);
  const std::string controller = controller_node(device);
  std::vector<Message> out;
  out.reserve(members.size());
  for (const auto& m : members) {
    // Skipping here keeps several units of one controller from each announcing its members.
    if (m.controller && !device.announces_controller) continue;
    const bool binary = m.kind == MemberKind::alarm || m.kind == MemberKind::flag;
    const std::string& node = m.controller ? controller : unit;
    // An alarm with the key "filter" goes to "<prefix>/binary_sensor/<node>/filter/config", a
    // numeric member under "sensor". The component is part of the topic, so a member whose kind
    // changes between the two gets a new topic and its old retained config remains.
    out.push_back({device.discovery_prefix + "/" + (binary ? "binary_sensor" : "sensor") + "/" +
                       node + "/" + object_id(m.key) + "/config",
                   host::compact(config(device, node, m)), true});
  }
  return out;
}

std::vector<Message> control_discovery_messages(const DiscoveryDevice& device,
                                                const std::vector<DiscoveryControl>& controls) {
  std::vector<Message> out;
  for (const auto& control : controls) {
    if (control.controller && !device.announces_controller) continue;
    const std::string node = control.controller ? controller_node(device) : unit_node(device);
    const std::string key = object_id(control.key);
    Json::Value c = entity(device, key, control.controller);
    // Beside the sensor of the same member, which keeps its own ID.
    c["unique_id"] = node + "_" + key + "_setting";
    // The setting topic is joined to the key directly, so it must bring its own trailing
    // separator.
    c["command_topic"] = device.topics.setting + key;
    c["entity_category"] = "config";
    control_kind_members(c, control);
    // The component in the topic ("number", "select" or "switch") keeps this config apart from
    // that of the sensor with the same key.
    out.push_back(
        {device.discovery_prefix + "/" + control.component + "/" + node + "/" + key + "/config",
         host::compact(c), true});
  }
  return out;
}

std::vector<Message> health_discovery_messages(const DiscoveryDevice& device) {
  const std::string node = unit_node(device);
  std::vector<Message> out;
  for (const auto& e : kHealthEntities) {
    Json::Value c(Json::objectValue);
    c["name"] = e.name;
    c["unique_id"] = node + "_" + e.key;
    c["state_topic"] = device.topics.health;
    c["value_template"] = std::string("{{ value_json") + e.template_path + " }}";
    c["entity_category"] = "diagnostic";
    c["device"] = device_block(device, false);
    // The table's texts must not be null, as their first character is read unchecked. Empty ones
    // are left out of the config instead of being sent as empty values.
    if (e.device_class[0] != '\0') c["device_class"] = e.device_class;
    if (e.unit[0] != '\0') c["unit_of_measurement"] = e.unit;
    if (e.state_class[0] != '\0') c["state_class"] = e.state_class;
    c["origin"] = origin();
    out.push_back({device.discovery_prefix + "/sensor/" + node + "/" + e.key + "/config",
                   host::compact(c), true});
  }
  return out;
}

}  // namespace drelk_mqtt
