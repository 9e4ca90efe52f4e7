// Home Assistant discovery: one retained config message per published
// member, so that Home Assistant shows the device with its sensors, their
// units and device classes, all tied to the device's availability.
#pragma once

#include <string>
#include <vector>

#include "message.h"
#include "topics.h"

namespace drelk_mqtt {

constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

enum class MemberKind { numeric, text, alarm };

// A member of the state's "values", as the English member table gives it.
struct DiscoveryMember {
  std::string key;           // English snake_case key in "values"
  std::string unit;          // unit of a numeric member; empty: none
  std::string device_class;  // Home Assistant device class; empty: none
  MemberKind kind = MemberKind::numeric;
  std::string on_text;   // alarm: the value while it is raised
  std::string off_text;  // alarm: the value while it is clear
};

// The device the members belong to.
struct DiscoveryDevice {
  std::string discovery_prefix;  // Home Assistant's, "homeassistant" by default
  std::string host_name;         // the host the device hangs on
  unsigned data_id = 0;          // the device's data ID
  DeviceTopics topics;           // where its state and availability are
};

// Home Assistant's object IDs allow letters, digits, '_' and '-' only; any
// other character becomes '_'.
std::string object_id(const std::string& text);

// One retained config message per member: numeric and text members as
// sensors, alarms as binary sensors.
std::vector<Message> discovery_messages(const DiscoveryDevice& device,
                                        const std::vector<DiscoveryMember>& members);

// The device's link health as Home Assistant diagnostic entities, read
// from its health topic: its state, when it was last seen, its failed
// exchanges and its last reply latency. They carry no availability, so an
// offline device still shows its state.
std::vector<Message> health_discovery_messages(const DiscoveryDevice& device);

}  // namespace drelk_mqtt
