// The members of a device's state as Home Assistant is told of them, made
// from the English member table: numbers as sensors with their unit and
// device class, the alarms and enable bits as binary sensors, the texts as
// sensors; those of the global registers marked the controller's.
#pragma once

#include <string>
#include <vector>

#include "discovery.h"

namespace drelk_host {

// A unit as Home Assistant spells it, and the device class it makes.
struct HomeUnit {
  std::string unit;          // as Home Assistant accepts it
  std::string device_class;  // empty for none
};
HomeUnit home_unit(const std::string& unit);

// Every value member of the state, in writing order.
std::vector<drelk_mqtt::DiscoveryMember> discovery_members();

// Every writable setting as the entity that sets it (setting_controls()).
std::vector<drelk_mqtt::DiscoveryControl> discovery_controls();

}  // namespace drelk_host
