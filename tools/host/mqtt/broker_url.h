// Where the broker is: mqtt://HOST:PORT or mqtts://HOST:PORT.
#pragma once

#include <string>

namespace drelk_mqtt {

struct BrokerUrl {
  bool tls = false;  // mqtts
  std::string host;  // name or address, IPv6 without its brackets
  int port = 0;      // 1 to 65535

  // HOST:PORT as written in messages (IPv6 in brackets).
  std::string where() const;
};

constexpr int kDefaultPort = 1883;
constexpr int kDefaultTlsPort = 8883;

// Parses a broker URL; the port defaults to 1883 (mqtt) or 8883 (mqtts).
// Throws MqttError with a one-line message naming what is wrong.
BrokerUrl parse_broker_url(const std::string& text);

// What is wrong with a broker URL, without the option's name; empty when
// nothing is.
std::string broker_url_problem(const std::string& text);

}  // namespace drelk_mqtt
