// One MQTT message as the output hands it to the broker connection.
#pragma once

#include <string>

namespace drelk_mqtt {

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;  // the broker keeps it for later subscribers
};

}  // namespace drelk_mqtt
