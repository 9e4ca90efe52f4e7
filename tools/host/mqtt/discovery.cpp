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
  block["name"] = "drelk " + std::to_string(device.data_id) + " at " + device.site;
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

}  // namespace

std::string object_id(const std::string& text) {
  std::string id = text;
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  return id;
}

std::vector<Message> discovery_messages(const DiscoveryDevice& device,
                                        const std::vector<DiscoveryMember>& members) {
  // Unique per broker as the site's name is: two sites' devices of one data
  // ID must not be one entity.
  const std::string node = object_id("drelk_" + device.site + "_" + std::to_string(device.data_id));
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

}  // namespace drelk_mqtt
