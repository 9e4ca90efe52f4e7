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
constexpr Spelling kSpellings[] = {
    {"pm25", "PM2.5"}, {"ac", "AC"}, {"modbus", "Modbus"}, {"a", "A"}, {"b", "B"}, {"c", "C"},
};

std::string spelled(const std::string& word) {
  for (const Spelling& s : kSpellings) {
    if (word == s.word) return s.written;
  }
  return word;
}

std::string unit_node(const DiscoveryDevice& device) {
  return "drelk_" + site_object_id(device.site) + "_" + std::to_string(device.data_id);
}

std::string controller_node(const DiscoveryDevice& device) {
  return "drelk_" + site_object_id(device.site) + "_controller_" + std::to_string(device.slave);
}

Json::Value device_block(const DiscoveryDevice& device, bool controller) {
  Json::Value block(Json::objectValue);
  if (controller) {
    block["identifiers"].append(controller_node(device));
    block["name"] = "drelk controller " + std::to_string(device.slave) + " at " + device.site;
    block["model"] = "fresh-air and air-conditioner linkage controller";
    return block;
  }
  block["identifiers"].append(unit_node(device));
  block["name"] = "drelk " + std::to_string(device.data_id) + " at " + device.site;
  block["model"] = "fresh-air and air-conditioner linkage unit";
  block["via_device"] = controller_node(device);
  return block;
}

void kind_members(Json::Value& c, const DiscoveryMember& member) {
  switch (member.kind) {
    case MemberKind::numeric:
      if (!member.state_class.empty()) c["state_class"] = member.state_class;
      if (!member.unit.empty()) c["unit_of_measurement"] = member.unit;
      break;
    case MemberKind::text:
      break;
    case MemberKind::alarm:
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

Json::Value config(const DiscoveryDevice& device, const std::string& node,
                   const DiscoveryMember& member) {
  const std::string key = object_id(member.key);
  Json::Value c(Json::objectValue);
  c["name"] = display_name(key);
  c["unique_id"] = node + "_" + key;
  c["state_topic"] = device.topics.state;
  // Subscripts, not attributes: value_json.values would be the dict's method.
  c["value_template"] = "{{ value_json['values']['" + key + "'] }}";
  c["availability_topic"] = device.topics.availability;
  c["payload_available"] = kOnline;
  c["payload_not_available"] = kOffline;
  c["device"] = device_block(device, member.controller);
  if (!member.device_class.empty()) c["device_class"] = member.device_class;
  kind_members(c, member);
  return c;
}

// One diagnostic entity of the health payload.
struct HealthEntity {
  const char* key;            // object ID and the payload member read
  const char* name;           // as Home Assistant shows it
  const char* device_class;   // empty: none
  const char* unit;           // empty: none
  const char* template_path;  // the member of the health payload, as a subscript path
};

constexpr HealthEntity kHealthEntities[] = {
    {"link_state", "Link state", "", "", "['state']"},
    {"last_seen", "Last seen", "timestamp", "", "['last_seen']"},
    {"failed_exchanges", "Failed exchanges", "", "", "['failures']"},
    {"reply_latency", "Reply latency", "duration", "ms", "['latency']['last_ms']"},
};

}  // namespace

std::string object_id(const std::string& text) {
  std::string id = text;
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  return id;
}

std::string display_name(const std::string& key) {
  std::istringstream words(key);
  std::string word;
  std::string name;
  while (std::getline(words, word, '_')) {
    if (word.empty()) continue;
    if (!name.empty()) name += ' ';
    name += spelled(word);
  }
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
    if (m.controller && !device.announces_controller) continue;
    const bool binary = m.kind == MemberKind::alarm || m.kind == MemberKind::flag;
    const std::string& node = m.controller ? controller : unit;
    out.push_back({device.discovery_prefix + "/" + (binary ? "binary_sensor" : "sensor") + "/" +
                       node + "/" + object_id(m.key) + "/config",
                   host::compact(config(device, node, m)), true});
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
    if (e.device_class[0] != '\0') c["device_class"] = e.device_class;
    if (e.unit[0] != '\0') c["unit_of_measurement"] = e.unit;
    out.push_back({device.discovery_prefix + "/sensor/" + node + "/" + e.key + "/config",
                   host::compact(c), true});
  }
  return out;
}

}  // namespace drelk_mqtt
