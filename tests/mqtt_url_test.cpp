// Broker URLs as --mqtt takes them.
#include <gtest/gtest.h>

#include <string>

#include "broker_url.h"
#include "mqtt_error.h"

namespace {

using drelk_mqtt::BrokerUrl;
using drelk_mqtt::MqttError;
using drelk_mqtt::parse_broker_url;

TEST(BrokerUrl, AcceptedUrlsGiveHostPortAndTls) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    int port;
    const char* where;
  } cases[] = {
      {"mqtt://broker:1884", false, "broker", 1884, "broker:1884"},
      {"mqtt://broker", false, "broker", 1883, "broker:1883"},
      {"mqtts://broker", true, "broker", 8883, "broker:8883"},
      {"mqtts://10.0.0.5:8884", true, "10.0.0.5", 8884, "10.0.0.5:8884"},
      {"mqtt://site-7.example_net:1", false, "site-7.example_net", 1, "site-7.example_net:1"},
      {"mqtt://localhost:65535", false, "localhost", 65535, "localhost:65535"},
      {"mqtt://[::1]:1884", false, "::1", 1884, "[::1]:1884"},
      {"mqtts://[fe80::1:2]", true, "fe80::1:2", 8883, "[fe80::1:2]:8883"},
      {"mqtt://[::ffff:10.0.0.1]:7", false, "::ffff:10.0.0.1", 7, "[::ffff:10.0.0.1]:7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const BrokerUrl url = parse_broker_url(c.text);
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.where(), c.where);
  }
}

TEST(BrokerUrl, RefusedUrlsSayWhyInOneLine) {
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "expected mqtt://HOST:PORT or mqtts://HOST:PORT"},
      {"broker:1883", "expected mqtt://"},
      {"http://broker:1883", "expected mqtt://"},
      {"MQTT://broker", "expected mqtt://"},
      {"mqtt://", "the host is empty"},
      {"mqtt://:1883", "the host is empty"},
      {"mqtt://host:0", "the port is 0"},
      {"mqtt://host:00", "the port is 0"},
      {"mqtt://host:65536", "the port is above 65535"},
      {"mqtt://host:99999999999999999999999", "the port is above 65535"},
      {"mqtt://host:", "the port is empty"},
      {"mqtt://host:12a", "the port is not a number"},
      {"mqtt://host:-1", "the port is not a number"},
      {"mqtt://host:+1", "the port is not a number"},
      {"mqtt://host:1883/topic", "the port is not a number"},
      {"mqtt://host/", "the host is not a name or an address"},
      {"mqtt://ho st:1", "the host is not a name or an address"},
      {"mqtt://[::1", "the IPv6 address has no closing ']'"},
      {"mqtt://[::1]1883", "expected ':' and a port after ']'"},
      {"mqtt://[::1]:", "the port is empty"},
      {"mqtt://[broker]:1883", "not an IPv6 address in brackets"},
      {"mqtt://[]:1883", "not an IPv6 address in brackets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("url=\"" + c.text + "\"");
    try {
      parse_broker_url(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const MqttError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
      EXPECT_EQ(message.rfind("--mqtt: \"" + c.text + "\": ", 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// A password written into the URL is not echoed back in the refusal.
TEST(BrokerUrl, CredentialsInTheUrlAreRefusedWithoutRepeatingThem) {
  for (const char* text : {"mqtt://user:Zq81-secret@broker:1883", "mqtts://Zq81-secret@broker"}) {
    SCOPED_TRACE(text);
    try {
      parse_broker_url(text);
      ADD_FAILURE() << "accepted";
    } catch (const MqttError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("Zq81-secret"), std::string::npos) << message;
      EXPECT_NE(message.find("--mqtt-password-file"), std::string::npos) << message;
    }
  }
}

}  // namespace
