// Home Assistant discovery: one retained config message per published
// member, so that Home Assistant shows the device with its sensors, their
// units and device classes, all tied to the device's availability.
//
// A controller's own values (its global registers: outdoor readings,
// PM2.5, modes, network, its own alarms) are read by every unit's device
// alike; they belong to a device of their own, the controller, announced by
// one of its units only, and each unit's device hangs under it.
#pragma once

#include <string>
#include <vector>

#include "message.h"
#include "topics.h"

namespace drelk_mqtt {

constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

enum class MemberKind {
  numeric,  // a sensor with its unit
  text,     // a sensor of texts
  alarm,    // a binary sensor: on while the alarm is raised
  flag,     // a binary sensor: on while the value is 1
};

// A member of the state's "values", as the English member table gives it.
struct DiscoveryMember {
  std::string key;           // English snake_case key in "values"
  std::string unit;          // unit of a numeric member; empty: none
  std::string device_class;  // Home Assistant device class; empty: none
  MemberKind kind = MemberKind::numeric;
  std::string on_text;             // alarm: the value while it is raised
  std::string off_text;            // alarm: the value while it is clear
  std::string state_class;         // numeric: "measurement" or "total_increasing"
  bool controller = false;         // the controller's own value, not the unit's
  std::string entity_category{};   // "diagnostic" for what is not the site's climate; empty: none
  bool enabled_by_default = true;  // false: offered, but off until a person enables it
};

// A setting a person changes from Home Assistant: a number, a select or a
// switch whose command topic is the device's "set/<key>", its state the
// member of the same key in the device's state.
struct DiscoveryControl {
  std::string key;          // English snake_case key in "values"
  std::string component;    // "number", "select" or "switch"
  bool controller = false;  // the controller's own setting, not the unit's
  double min = 0;           // number: the range and the step, in the unit
  double max = 0;
  double step = 1;
  std::string unit;                  // number: its unit; empty: none
  std::string device_class;          // number: Home Assistant's class; empty: none
  std::vector<std::string> options;  // select: the texts; switch: off, then on
};

// The device the members belong to.
struct DiscoveryDevice {
  std::string discovery_prefix;       // Home Assistant's, "homeassistant" by default
  std::string site;                   // the site the device belongs to
  unsigned data_id = 0;               // the device's data ID
  DeviceTopics topics;                // where its state and availability are
  int slave = 1;                      // the address of the controller it is a unit of
  bool announces_controller = false;  // also announces the controller's members
  // The availability topics of every unit of the controller: its entities
  // are available while any of them is. Empty: the device's own.
  std::vector<std::string> controller_availability{};
};

// The program that announces, as Home Assistant's "origin" shows it.
constexpr const char* kOriginName = "drelk-host";

// Home Assistant's object IDs allow letters, digits, '_' and '-' only; any
// other character becomes '_'.
std::string object_id(const std::string& text);

// A key as a person writes it: "indoor_pm25" -> "Indoor PM2.5",
// "phase_a_current" -> "Phase A current".
std::string display_name(const std::string& key);

// The topic Home Assistant announces itself on: "<prefix>/status".
std::string status_topic(const std::string& discovery_prefix);

// One retained config message per setting of the device (the controller's
// only when the device announces them), in the "config" category.
std::vector<Message> control_discovery_messages(const DiscoveryDevice& device,
                                                const std::vector<DiscoveryControl>& controls);

// One retained config message per member of the device: numeric and text
// members as sensors, alarms and flags as binary sensors; the controller's
// members only when the device announces them, under the controller.
std::vector<Message> discovery_messages(const DiscoveryDevice& device,
                                        const std::vector<DiscoveryMember>& members);

// The device's link health as Home Assistant diagnostic entities, read
// from its health topic: its state, when it was last seen, its failed
// exchanges and its last reply latency. They carry no availability, so an
// offline device still shows its state.
std::vector<Message> health_discovery_messages(const DiscoveryDevice& device);

}  // namespace drelk_mqtt
