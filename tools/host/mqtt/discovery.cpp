#include "discovery.h"

#include <json/value.h>

#include <cctype>

#include "availability.h"
#include "trace.h"

namespace drelk_mqtt {

namespace {

// "outdoor_temperature" -> "Outdoor temperature".
std::string words(const std::string& key) {
  std::string name = key;
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

Json::Value device_block(const DiscoveryDevice& device, const std::string& node) {
  Json::Value block(Json::objectValue);
  block["identifiers"].append(node);
  block["name"] = "drelk " + std::to_string(device.data_id) + " on " + device.host_name;
  block["model"] = "fresh-air and air-conditioner linkage controller";
  return block;
}

Json::Value config(const DiscoveryDevice& device, const std::string& node,
                   const DiscoveryMember& member) {
  const std::string key = object_id(member.key);
  Json::Value c(Json::objectValue);
  c["name"] = words(key);
  c["unique_id"] = node + "_" + key;
  c["state_topic"] = device.topics.state;
  // Subscripts, not attributes: value_json.values would be the dict's method.
  c["value_template"] = "{{ value_json['values']['" + key + "'] }}";
  c["availability_topic"] = device.topics.availability;
  c["payload_available"] = kOnline;
  c["payload_not_available"] = kOffline;
  c["device"] = device_block(device, node);
  if (!member.device_class.empty()) c["device_class"] = member.device_class;
  switch (member.kind) {
    case MemberKind::numeric:
      c["state_class"] = "measurement";
      if (!member.unit.empty()) c["unit_of_measurement"] = member.unit;
      break;
    case MemberKind::text:
      break;
    case MemberKind::alarm:
      if (member.device_class.empty()) c["device_class"] = "problem";
      c["payload_on"] = member.on_text;
      c["payload_off"] = member.off_text;
      break;
  }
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

static std::string node_of(const DiscoveryDevice& device) {
  return object_id("drelk_" + device.host_name + "_" + std::to_string(device.data_id));
}

std::vector<Message> discovery_messages(const DiscoveryDevice& device,
                                        const std::vector<DiscoveryMember>& members) {
  const std::string node = node_of(device);
  std::vector<Message> out;
  out.reserve(members.size());
  for (const auto& m : members) {
    const char* component = m.kind == MemberKind::alarm ? "binary_sensor" : "sensor";
    out.push_back({device.discovery_prefix + "/" + component + "/" + node + "/" + object_id(m.key) +
                       "/config",
                   host::compact(config(device, node, m)), true});
  }
  return out;
}

std::vector<Message> health_discovery_messages(const DiscoveryDevice& device) {
  const std::string node = node_of(device);
  std::vector<Message> out;
  for (const auto& e : kHealthEntities) {
    Json::Value c(Json::objectValue);
    c["name"] = e.name;
    c["unique_id"] = node + "_" + e.key;
    c["state_topic"] = device.topics.health;
    c["value_template"] = std::string("{{ value_json") + e.template_path + " }}";
    c["entity_category"] = "diagnostic";
    c["device"] = device_block(device, node);
    if (e.device_class[0] != '\0') c["device_class"] = e.device_class;
    if (e.unit[0] != '\0') c["unit_of_measurement"] = e.unit;
    out.push_back({device.discovery_prefix + "/sensor/" + node + "/" + e.key + "/config",
                   host::compact(c), true});
  }
  return out;
}

}  // namespace drelk_mqtt
