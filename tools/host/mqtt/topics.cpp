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

std::string topic_prefix_problem(const std::string& prefix) {
  if (prefix.empty()) return "the prefix is empty";
  if (prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    return "a topic may not hold '+', '#' or NUL";
  }
  if (prefix.front() == '$') return "topics starting with '$' are the broker's own";
  return "";
}

void check_topic_prefix(const std::string& prefix, const std::string& option) {
  const std::string problem = topic_prefix_problem(prefix);
  if (problem.empty()) return;
  if (prefix.empty()) throw MqttError(option + ": " + problem);
  throw MqttError(option + " \"" + prefix + "\": " + problem);
}

std::string client_id(const std::string& host_name, unsigned data_id) {
  return "drelk-" + host_name + "-" + std::to_string(data_id);
}

}  // namespace drelk_mqtt
