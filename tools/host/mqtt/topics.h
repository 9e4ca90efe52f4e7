// Topic names of the MQTT output: one prefix per site, one level per
// device under it, and the client ID each device connects with. The site's
// name is what keeps two sites on one broker apart: it is in the default
// prefix, in every client ID and in Home Assistant's IDs.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_mqtt {

// The topics of one device, all under <prefix>/<data id>/.
struct DeviceTopics {
  std::string state;           // retained: the last completed round
  std::string alarm;           // one message per alarm raised or cleared
  std::string report;          // one message per analog report
  std::string availability;    // retained: "online" or "offline"
  std::string control;         // control requests, subscribed only on demand
  std::string control_result;  // answers to control requests
  std::string health;          // retained: the device's link state, failures and latency
  std::string setting;         // "<...>/set/": a setting's value under its key, on demand
};

DeviceTopics device_topics(const std::string& prefix, unsigned data_id);

// Site names are at most this long: a client ID holds one, and brokers
// need not take long client IDs.
constexpr std::size_t kMaxSiteName = 64;

// What is wrong with `name` as a site's name: empty, longer than
// kMaxSiteName, holding anything but letters, digits, '-', '_' and '.'
// (what a host name holds: a name that goes into topics and client IDs as
// it is), holding "-_", which site_object_id() keeps for the dot, or
// ending in "_controller" (Home Assistant's IDs of another site's
// controllers). Empty when it is fine.
std::string site_name_problem(const std::string& name);

// The site's name as Home Assistant's object IDs may hold it (letters,
// digits, '_' and '-'): the name itself, each '.' written "-_". One to one,
// so that "north.1" and "north_1" never share a discovery topic or a
// unique ID; a name without a dot keeps its IDs.
std::string site_object_id(const std::string& name);

// "drelk/<site>".
std::string default_prefix(const std::string& site);

// What is wrong with `prefix` as the start of a topic one publishes to:
// empty, holding a wildcard or a NUL, or starting with '$' (the broker's
// own topics, such as $SYS/, which a client may not publish to). Empty
// when it is fine.
std::string topic_prefix_problem(const std::string& prefix);

// Refuses a prefix that topic_prefix_problem() finds fault with, with
// MqttError; `option` names it in the message.
void check_topic_prefix(const std::string& prefix, const std::string& option);

// "drelk-<site>-<data id>": one connection per device, so that each
// device's last will is its own availability.
std::string client_id(const std::string& site, unsigned data_id);

}  // namespace drelk_mqtt
