// The MQTT output as the command line asks for it, and the settings of one
// device's connection made from that.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "availability.h"
#include "client_settings.h"
#include "discovery.h"

namespace drelk_mqtt {

struct MqttOptions {
  std::string url;                                         // --mqtt; empty: no MQTT output
  std::string ca_file;                                     // --mqtt-ca
  std::string prefix;                                      // --mqtt-prefix; empty: drelk/<site>
  std::string discovery_prefix = kDefaultDiscoveryPrefix;  // --mqtt-discovery-prefix
  bool discovery = true;                                   // off with --no-mqtt-discovery
  bool control = false;                                    // --mqtt-control
  std::size_t queue_limit = kDefaultQueueLimit;            // --mqtt-queue
  std::string user;                                        // --mqtt-user
  std::string password_file;                               // --mqtt-password-file
  long stale_after_s = kStaleAfter.count();                // --mqtt-stale-after, seconds
};

// Where a device stands among the controllers of its line.
struct DiscoveryScope {
  int slave = 1;                     // its controller's address
  bool announces_controller = true;  // it announces the controller's members
  // The availability topics of the controller's units; empty: its own.
  std::vector<std::string> controller_availability{};
  // Its settings as entities that set them, announced with --mqtt-control.
  std::vector<DiscoveryControl> controls{};
};

// The options that refine the output, each meaningless without a broker.
inline constexpr const char* kRefiningOptions[] = {
    "--mqtt-ca",           "--mqtt-prefix",        "--mqtt-discovery-prefix",
    "--no-mqtt-discovery", "--mqtt-control",       "--mqtt-queue",
    "--mqtt-user",         "--mqtt-password-file", "--mqtt-stale-after"};

// The site file's "mqtt" member: what it gives, each member absent unless
// written. No password: a file that many read and copy keeps none.
struct MqttFileOptions {
  std::optional<std::string> url;            // "url"
  std::optional<std::string> prefix;         // "prefix"
  std::optional<std::string> user;           // "user"
  std::optional<std::string> password_file;  // "password_file", from the site file's folder
  std::optional<std::string> ca_file;        // "ca", from the site file's folder
  std::optional<bool> control;               // "control"
  std::optional<std::size_t> queue_limit;    // "queue"
  std::optional<long> stale_after_s;         // "stale_after", seconds
};

bool operator==(const MqttFileOptions& a, const MqttFileOptions& b);

// Fills what the command line left to the site file: each member the file
// gives unless `given(option)` says the command line named that option
// ("--mqtt", "--mqtt-prefix", ...). Throws MqttError when an option that
// refines the output is set while neither names a broker.
void take_file_options(MqttOptions& options, const MqttFileOptions& file,
                       const std::function<bool(const std::string& option)>& given);

// The settings of the connection of device `data_id` of site `site` (a name
// site_name_problem() finds fine). `environment_password`
// is the value of DRELK_MQTT_PASSWORD (null when unset); `members` feed the
// discovery messages. Throws MqttError with a one-line message.
ClientSettings client_settings(const MqttOptions& options, const std::string& site,
                               unsigned data_id, const std::vector<DiscoveryMember>& members,
                               const char* environment_password, const DiscoveryScope& scope = {});

// The discovery messages of device `data_id` whose topics are `topics`;
// none without discovery.
std::vector<Message> device_discovery(const MqttOptions& options, const std::string& site,
                                      unsigned data_id, const DeviceTopics& topics,
                                      const std::vector<DiscoveryMember>& members,
                                      const DiscoveryScope& scope);

// This machine's host name.
std::string local_host_name();

// The site's name: `given` (--site-name or the site file's "name") when not
// empty, else this machine's host name. Throws MqttError when the name is
// not fit to be one.
std::string site_name(const std::string& given);

}  // namespace drelk_mqtt
