/*
 * Turns the parsed command line, an optional site file and a site name into the settings of one
 * device's broker connection. The site file has to be merged in first, since building the settings
 * parses whatever URL the options then hold. Options that contradict each other, or a name or
 * prefix unfit for topics, end in an MqttError. The discovery messages are built last, from the
 * same topics the connection uses.
 */
#include "mqtt_options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "mqtt_error.h"
#include "password.h"

namespace drelk_mqtt {

namespace {

// Checks what depends on several options at once, so it runs on the merged options and the parsed
// URL. The discovery prefix matters only while discovery is on.
void check_options(const MqttOptions& o, const BrokerUrl& broker) {
  if (!o.ca_file.empty() && !broker.tls) throw MqttError("--mqtt-ca needs an mqtts:// URL");
  if (!o.password_file.empty() && o.user.empty()) {
    throw MqttError("--mqtt-password-file needs --mqtt-user");
  }
  if (o.discovery) check_topic_prefix(o.discovery_prefix, "--mqtt-discovery-prefix");
}

// The command line wins even when it repeats a default: --mqtt-queue 1000 stays 1000 although the
// file says 50.
template <typename T>
void take(T& value, const std::optional<T>& file, bool given) {
  if (file && !given) value = *file;
}

}  // namespace

// take_file_options() compares with an empty object to learn whether the file gave anything, so a
// new field must be added here too. An absent member differs from a written one: "control": false
// still counts as given.
bool operator==(const MqttFileOptions& a, const MqttFileOptions& b) {
  return a.url == b.url && a.prefix == b.prefix && a.user == b.user &&
         a.password_file == b.password_file && a.ca_file == b.ca_file && a.control == b.control &&
         a.queue_limit == b.queue_limit && a.stale_after_s == b.stale_after_s;
}

void take_file_options(MqttOptions& o, const MqttFileOptions& file,
                       const std::function<bool(const std::string&)>& given) {
  take(o.url, file.url, given("--mqtt"));
  take(o.prefix, file.prefix, given("--mqtt-prefix"));
  take(o.user, file.user, given("--mqtt-user"));
  take(o.password_file, file.password_file, given("--mqtt-password-file"));
  take(o.ca_file, file.ca_file, given("--mqtt-ca"));
  take(o.control, file.control, given("--mqtt-control"));
  take(o.queue_limit, file.queue_limit, given("--mqtt-queue"));
  take(o.stale_after_s, file.stale_after_s, given("--mqtt-stale-after"));
  // Decided only after the merge, because either source may supply the URL.
  if (!o.url.empty()) return;
  if (!(file == MqttFileOptions{})) {
    throw MqttError("the site file's mqtt member names no url, and --mqtt is not given");
  }
  for (const char* option : kRefiningOptions) {
    if (given(option))
      throw MqttError(std::string(option) + " needs --mqtt or the site file's mqtt.url");
  }
}

ClientSettings client_settings(const MqttOptions& options, const std::string& site,
                               unsigned data_id, const std::vector<DiscoveryMember>& members,
                               const char* environment_password, const DiscoveryScope& scope) {
  ClientSettings s;
  s.broker = parse_broker_url(options.url);
  check_options(options, s.broker);
  // For site "north" and device 3 without --mqtt-prefix, this gives drelk/north, the state topic
  // drelk/north/3/state and the client ID drelk-north-3.
  const std::string prefix = options.prefix.empty() ? default_prefix(site) : options.prefix;
  check_topic_prefix(prefix, "--mqtt-prefix");
  s.ca_file = options.ca_file;
  s.client_id = client_id(site, data_id);
  s.user = options.user;
  // Without a user name MQTT carries no password.
  if (!s.user.empty()) s.password = broker_password(options.password_file, environment_password);
  s.data_id = data_id;
  s.topics = device_topics(prefix, data_id);
  s.control = options.control;
  s.queue_limit = options.queue_limit;
  // Reads s.topics, so the topics must be set before this.
  s.discovery = device_discovery(options, site, data_id, s.topics, members, scope);
  if (options.discovery) s.discovery_status = status_topic(options.discovery_prefix);
  return s;
}

std::vector<Message> device_discovery(const MqttOptions& options, const std::string& site,
                                      unsigned data_id, const DeviceTopics& topics,
                                      const std::vector<DiscoveryMember>& members,
                                      const DiscoveryScope& scope) {
  if (!options.discovery) return {};
  DiscoveryDevice device{options.discovery_prefix,  site, data_id, topics, scope.slave,
                         scope.announces_controller};
  device.controller_availability = scope.controller_availability;
  auto messages = discovery_messages(device, members);
  // Entities that set something are announced only when control requests are taken as well.
  if (options.control) {
    for (auto& m : control_discovery_messages(device, scope.controls)) {
      messages.push_back(std::move(m));
    }
  }
  for (auto& m : health_discovery_messages(device)) messages.push_back(std::move(m));
  return messages;
}

std::string local_host_name() {
  // Zero-filled and one byte longer than the size passed on, so the name ends in a NUL even if
  // gethostname() fills all it may.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    throw MqttError(std::string("cannot read the host name: ") + std::strerror(errno));
  }
  return name;
}

std::string site_name(const std::string& given) {
  const std::string name = given.empty() ? local_host_name() : given;
  const std::string problem = site_name_problem(name);
  if (problem.empty()) return name;
  // The user never typed a host name, so this message also tells how to name the site.
  if (given.empty()) {
    throw MqttError("the host name \"" + name + "\" is no site name (" + problem +
                    "): name the site with --site-name or the site file's \"name\"");
  }
  throw MqttError("site name \"" + name + "\": " + problem);
}

}  // namespace drelk_mqtt
