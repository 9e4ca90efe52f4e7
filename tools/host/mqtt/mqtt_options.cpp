#include "mqtt_options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "mqtt_error.h"
#include "password.h"

namespace drelk_mqtt {

namespace {

void check_options(const MqttOptions& o, const BrokerUrl& broker) {
  if (!o.ca_file.empty() && !broker.tls) throw MqttError("--mqtt-ca needs an mqtts:// URL");
  if (!o.password_file.empty() && o.user.empty()) {
    throw MqttError("--mqtt-password-file needs --mqtt-user");
  }
  if (o.discovery) check_topic_prefix(o.discovery_prefix, "--mqtt-discovery-prefix");
}

}  // namespace

ClientSettings client_settings(const MqttOptions& options, const std::string& host_name,
                               unsigned data_id, const std::vector<DiscoveryMember>& members,
                               const char* environment_password) {
  ClientSettings s;
  s.broker = parse_broker_url(options.url);
  check_options(options, s.broker);
  const std::string prefix = options.prefix.empty() ? default_prefix(host_name) : options.prefix;
  check_topic_prefix(prefix, "--mqtt-prefix");
  s.ca_file = options.ca_file;
  s.client_id = client_id(host_name, data_id);
  s.user = options.user;
  // Without a user name MQTT carries no password.
  if (!s.user.empty()) s.password = broker_password(options.password_file, environment_password);
  s.data_id = data_id;
  s.topics = device_topics(prefix, data_id);
  s.control = options.control;
  s.queue_limit = options.queue_limit;
  if (options.discovery) {
    const DiscoveryDevice device{options.discovery_prefix, host_name, data_id, s.topics};
    s.discovery = discovery_messages(device, members);
    for (auto& m : health_discovery_messages(device)) s.discovery.push_back(std::move(m));
  }
  return s;
}

std::string local_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    throw MqttError(std::string("cannot read the host name: ") + std::strerror(errno));
  }
  return name;
}

}  // namespace drelk_mqtt
