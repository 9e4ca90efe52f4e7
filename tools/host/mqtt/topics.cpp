#include "topics.h"

#include <cctype>

#include "mqtt_error.h"

namespace drelk_mqtt {

namespace {

// How a '.' of a site name reads in an object ID: a pair that site names may
// not hold themselves, so that the IDs map back to one name each.
constexpr char kDotInObjectId[] = "-_";
// Site X's controller N has the IDs that unit N of a site "X_controller"
// would have.
constexpr char kControllerSuffix[] = "_controller";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

DeviceTopics device_topics(const std::string& prefix, unsigned data_id) {
  const std::string base = prefix + "/" + std::to_string(data_id) + "/";
  return {base + "state",   base + "alarm",          base + "report", base + "availability",
          base + "control", base + "control/result", base + "health", base + "set/"};
}

std::string site_name_problem(const std::string& name) {
  if (name.empty()) return "the site name is empty";
  if (name.size() > kMaxSiteName) {
    return "a site name is at most " + std::to_string(kMaxSiteName) + " characters";
  }
  for (const char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    if (!ok) return "a site name holds only letters, digits, '-', '_' and '.'";
  }
  if (name.find(kDotInObjectId) != std::string::npos) {
    return "a site name may not hold \"-_\" (Home Assistant's IDs write a '.' so)";
  }
  if (ends_with(name, kControllerSuffix)) {
    return "a site name may not end in \"_controller\" (the IDs of site NAME's controllers)";
  }
  return "";
}

std::string site_object_id(const std::string& name) {
  std::string id;
  for (const char c : name) {
    if (c == '.') {
      id += kDotInObjectId;
    } else {
      id += c;
    }
  }
  return id;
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
