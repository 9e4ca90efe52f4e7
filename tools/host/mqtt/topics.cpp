#include "topics.h"

#include "mqtt_error.h"

namespace drelk_mqtt {

DeviceTopics device_topics(const std::string& prefix, unsigned data_id) {
  const std::string base = prefix + "/" + std::to_string(data_id) + "/";
  return {base + "state",   base + "alarm",          base + "report", base + "availability",
          base + "control", base + "control/result", base + "health"};
}

std::string default_prefix(const std::string& host_name) {
  return "drelk/" + host_name;
}

void check_topic_prefix(const std::string& prefix, const std::string& option) {
  if (prefix.empty()) throw MqttError(option + ": the prefix is empty");
  if (prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    throw MqttError(option + " \"" + prefix + "\": a topic may not hold '+', '#' or NUL");
  }
}

std::string client_id(const std::string& host_name, unsigned data_id) {
  return "drelk-" + host_name + "-" + std::to_string(data_id);
}

}  // namespace drelk_mqtt
