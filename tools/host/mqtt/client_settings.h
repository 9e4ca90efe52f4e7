// Everything one device's broker connection needs, resolved from the
// options.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "backoff.h"
#include "broker_url.h"
#include "control_request.h"
#include "message.h"
#include "out_queue.h"
#include "topics.h"

namespace drelk_mqtt {

struct ClientSettings {
  BrokerUrl broker;       // where the broker is
  std::string ca_file;    // mqtts: CA certificates; empty: the system's
  std::string client_id;  // unique per device
  std::string user;       // empty: anonymous
  std::string password;   // never written anywhere
  unsigned data_id = 0;   // the device
  DeviceTopics topics;    // the device's topics
  bool control = false;   // subscribe to control requests
  // With `control`: the request a value sent to "set/<key>" makes, for the
  // setting of that key; throws what is wrong with it (std::exception).
  // Runs on the network thread. Empty: settings are not subscribed to.
  std::function<ControlRequest(const std::string& key, const std::string& value)> setting_request;
  std::size_t queue_limit = kDefaultQueueLimit;  // messages held while the broker is away
  std::vector<Message> discovery;                // retained config, sent at every connection
  std::string
      discovery_status;  // Home Assistant's status topic, its "online" answered; empty: none
  Backoff backoff;       // waits between connection attempts
  std::chrono::seconds keepalive{30};           // also bounds an unanswered connection attempt
  std::chrono::milliseconds end_timeout{2000};  // the most a clean end waits for the broker
};

}  // namespace drelk_mqtt
