// What the MQTT options resolve to: the password's source, the settings of
// a device's connection, control requests and the reconnection waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backoff.h"
#include "control_request.h"
#include "mqtt_error.h"
#include "mqtt_options.h"
#include "password.h"
#include "workdir.h"

namespace {

using namespace drelk_mqtt;
using std::chrono::milliseconds;

const char* const kSecret = "Zq81-not-for-logs";

TEST(MqttPassword, FirstLineOfTheFileWithoutItsLineEnd) {
  drelk_test::ScopedWorkDir dir;
  struct Case {
    const char* content;
    const char* password;  // null: refused
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\r\nmore\n", "s3cret"},
      {" spaced out \n", " spaced out "},
      {"", nullptr},
      {"\nsecond line\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("content=\"") + c.content + "\"");
    drelk_test::write_file("etc/pw", c.content);
    if (c.password) {
      EXPECT_EQ(read_password_file("etc/pw"), c.password);
    } else {
      EXPECT_THROW(read_password_file("etc/pw"), MqttError);
    }
  }
  try {
    read_password_file("absent");
    ADD_FAILURE() << "read a missing file";
  } catch (const MqttError& e) {
    EXPECT_NE(std::string(e.what()).find("--mqtt-password-file absent: "), std::string::npos);
  }
}

TEST(MqttPassword, FileFirstThenEnvironment) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("etc/pw", "from-file\n");
  EXPECT_EQ(broker_password("etc/pw", "from-env"), "from-file");
  EXPECT_EQ(broker_password("", "from-env"), "from-env");
  EXPECT_EQ(broker_password("", nullptr), "");
}

// Options as drelk-host's defaults leave them, with the URL set.
MqttOptions with(const std::function<void(MqttOptions&)>& change) {
  MqttOptions o;
  o.url = "mqtt://b";
  change(o);
  return o;
}

TEST(MqttSettings, OptionsResolveToOneDevicesConnection) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("etc/pw", std::string(kSecret) + "\n");
  const std::vector<DiscoveryMember> members = {
      {"outdoor_temperature", "°C", "temperature", MemberKind::numeric, "", ""}};
  const char* const accepted = nullptr;
  struct Case {
    const char* name;
    MqttOptions options;
    const char* environment;
    const char* error;  // null: accepted
    std::string password;
    std::string state_topic;
    std::size_t discovery;
  } cases[] = {
      {"defaults", with([](MqttOptions&) {}), nullptr, accepted, "", "drelk/site7/4/state", 5},
      {"password from the file", with([](MqttOptions& o) {
         o.user = "u";
         o.password_file = "etc/pw";
       }),
       "env-pw", accepted, kSecret, "drelk/site7/4/state", 5},
      {"password from the environment", with([](MqttOptions& o) { o.user = "u"; }), kSecret,
       accepted, kSecret, "drelk/site7/4/state", 5},
      {"no user, no password", with([](MqttOptions&) {}), kSecret, accepted, "",
       "drelk/site7/4/state", 5},
      {"own prefix, no discovery", with([](MqttOptions& o) {
         o.url = "mqtts://b";
         o.prefix = "plant/ahu";
         o.discovery = false;
       }),
       nullptr, accepted, "", "plant/ahu/4/state", 0},
      {"CA without TLS", with([](MqttOptions& o) { o.ca_file = "ca.pem"; }), nullptr,
       "--mqtt-ca needs an mqtts:// URL", "", "", 0},
      {"password file without user", with([](MqttOptions& o) { o.password_file = "etc/pw"; }),
       nullptr, "--mqtt-password-file needs --mqtt-user", "", "", 0},
      {"unreadable password file", with([](MqttOptions& o) {
         o.user = "u";
         o.password_file = "absent";
       }),
       nullptr, "--mqtt-password-file absent", "", "", 0},
      {"wildcard prefix", with([](MqttOptions& o) { o.prefix = "a/#"; }), nullptr, "--mqtt-prefix",
       "", "", 0},
      {"empty discovery prefix", with([](MqttOptions& o) { o.discovery_prefix = ""; }), nullptr,
       "--mqtt-discovery-prefix", "", "", 0},
      {"bad URL", with([](MqttOptions& o) { o.url = "mqtt://b:0"; }), nullptr, "the port is 0", "",
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const ClientSettings s = client_settings(c.options, "site7", 4, members, c.environment);
      ASSERT_EQ(c.error, nullptr) << "accepted";
      EXPECT_EQ(s.password, c.password);
      EXPECT_EQ(s.topics.state, c.state_topic);
      EXPECT_EQ(s.discovery.size(), c.discovery);
      EXPECT_EQ(s.client_id, "drelk-site7-4");
      EXPECT_EQ(s.data_id, 4u);
    } catch (const MqttError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      const std::string message = e.what();
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    }
  }
}

std::string words(std::vector<uint16_t> w) {
  std::string bytes(w.size() * 2, '\0');
  std::memcpy(bytes.data(), w.data(), bytes.size());
  return bytes;
}

TEST(MqttControlRequest, CodeInputAndOutputLengthFromJson) {
  struct Case {
    std::string payload;
    const char* error;  // null: accepted
    int code;
    int out_len;
    std::string input;
  } cases[] = {
      {R"({"code": 310, "input": "1", "out_len": 8})", nullptr, 310, 8, "1"},
      {R"({"code": 206, "input": [290, 265]})", nullptr, 206, 4096, words({290, 265})},
      {R"({"code": 210, "input": [0, 65535]})", nullptr, 210, 4096, words({0, 65535})},
      {R"({"code": 801})", nullptr, 801, 4096, ""},
      {R"({"code": -1, "input": null, "out_len": 0})", nullptr, -1, 0, ""},
      {R"({"code": 320, "input": "温度"})", nullptr, 320, 4096, "温度"},
      {R"({"code": "310"})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"code": 1.5})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"code": 2147483648})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"code": 18446744073709551615})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"input": "x"})", "\"code\" is missing", 0, 0, ""},
      {R"({"code": 206, "input": [70000]})", "\"input\" is not a whole number from 0 to 65535", 0,
       0, ""},
      {R"({"code": 206, "input": [-1]})", "\"input\" is not a whole number", 0, 0, ""},
      {R"({"code": 206, "input": {"a": 1}})", "\"input\" is neither a text nor an array", 0, 0, ""},
      {R"({"code": 1, "out_len": -1})", "\"out_len\" is not a whole number", 0, 0, ""},
      {R"({"code": 1, "out_len": 16777217})", "\"out_len\" is not a whole number", 0, 0, ""},
      {R"({"code": 1, "code": 2})", "not JSON", 0, 0, ""},
      {R"([310])", "not a JSON object", 0, 0, ""},
      {"310", "not JSON", 0, 0, ""},
      {"{code: 310}", "not JSON", 0, 0, ""},
      {"", "not JSON", 0, 0, ""},
      {R"({"code": 1, "input": ")" + std::string(kMaxControlRequest, 'x') + "\"}",
       "larger than 65536 bytes", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload=" + c.payload.substr(0, 60));
    try {
      const ControlRequest r = parse_control_request(c.payload, 7);
      ASSERT_EQ(c.error, nullptr) << "accepted";
      EXPECT_EQ(r.data_id, 7u);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.out_len, c.out_len);
      EXPECT_EQ(r.input, c.input);
    } catch (const MqttError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(control_error("control request: not JSON"), R"({"error":"control request: not JSON"})");
}

TEST(MqttBackoff, DoublesFromTheFirstWaitUpToTheLongest) {
  struct Case {
    Backoff backoff;
    unsigned failures;
    milliseconds wait;
  } cases[] = {
      {{milliseconds(500), milliseconds(30000)}, 1, milliseconds(500)},
      {{milliseconds(500), milliseconds(30000)}, 2, milliseconds(1000)},
      {{milliseconds(500), milliseconds(30000)}, 6, milliseconds(16000)},
      {{milliseconds(500), milliseconds(30000)}, 7, milliseconds(30000)},
      {{milliseconds(500), milliseconds(30000)}, 4000000000u, milliseconds(30000)},
      {{milliseconds(50), milliseconds(40)}, 1, milliseconds(40)},
      {{milliseconds(0), milliseconds(1000)}, 9, milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first=" + std::to_string(c.backoff.first.count()) +
                 " most=" + std::to_string(c.backoff.most.count()) +
                 " failures=" + std::to_string(c.failures));
    EXPECT_EQ(backoff_delay(c.backoff, c.failures), c.wait);
  }
}

}  // namespace
