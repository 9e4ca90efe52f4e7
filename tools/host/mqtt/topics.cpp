/*
 * Builds topic names, prefixes and client IDs by joining strings, and checks the parts that come
 * from outside. The *_problem() functions return a reason, empty when there is none, and
 * check_topic_prefix() turns that reason into an exception. The builders check nothing themselves.
 */
#include "topics.h"

#include <cctype>

#include "mqtt_error.h"

namespace drelk_mqtt {

DeviceTopics device_topics(const std::string& prefix, unsigned data_id) {
  // The base ends in a slash: prefix "drelk/a" and data ID 7 give "drelk/a/7/state".
  const std::string base = prefix + "/" + std::to_string(data_id) + "/";
  return {base + "state",   base + "alarm",          base + "report", base + "availability",
          base + "control", base + "control/result", base + "health"};
}

std::string site_name_problem(const std::string& name) {
  if (name.empty()) return "the site name is empty";
  if (name.size() > kMaxSiteName) {
    return "a site name is at most " + std::to_string(kMaxSiteName) + " characters";
  }
  for (const char c : name) {
    // The cast matters because isalnum() is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    if (!ok) return "a site name holds only letters, digits, '-', '_' and '.'";
  }
  return "";
}

std::string default_prefix(const std::string& site) {
  return "drelk/" + site;
}

std::string topic_prefix_problem(const std::string& prefix) {
  if (prefix.empty()) return "the prefix is empty";
  // The length is given because a string made from the bare literal would end at its NUL and never
  // look for one.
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

std::string client_id(const std::string& site, unsigned data_id) {
  return "drelk-" + site + "-" + std::to_string(data_id);
}

}  // namespace drelk_mqtt
