// Topic names, the client ID, the availability rule and Home Assistant's
// discovery messages.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "availability.h"
#include "discovery.h"
#include "mqtt_error.h"
#include "topics.h"

namespace {

using namespace drelk_mqtt;
using std::chrono::seconds;

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

TEST(MqttTopics, DeviceTopicsHangUnderPrefixAndDataId) {
  const DeviceTopics t = device_topics(default_prefix("site7"), 3);
  EXPECT_EQ(t.state, "drelk/site7/3/state");
  EXPECT_EQ(t.alarm, "drelk/site7/3/alarm");
  EXPECT_EQ(t.report, "drelk/site7/3/report");
  EXPECT_EQ(t.availability, "drelk/site7/3/availability");
  EXPECT_EQ(t.control, "drelk/site7/3/control");
  EXPECT_EQ(t.control_result, "drelk/site7/3/control/result");
  EXPECT_EQ(t.health, "drelk/site7/3/health");
  EXPECT_EQ(device_topics("plant/ahu", 12).state, "plant/ahu/12/state");
  // One connection per device: the IDs of two devices differ.
  EXPECT_EQ(client_id("site7", 3), "drelk-site7-3");
  EXPECT_NE(client_id("site7", 3), client_id("site7", 4));
}

TEST(MqttTopics, PrefixesThatCannotStartATopicAreRefused) {
  struct Case {
    std::string prefix;
    bool accepted;
  } cases[] = {
      {"drelk/site7", true},
      {"a", true},
      {"/leading/slash", true},
      {"", false},
      {"a/+/b", false},
      {"a/#", false},
      {std::string("a\0b", 3), false},
      {"$SYS/drelk", false},
      {"$share", false},
      {"site/$x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("prefix=\"" + c.prefix + "\"");
    if (c.accepted) {
      EXPECT_NO_THROW(check_topic_prefix(c.prefix, "--mqtt-prefix"));
    } else {
      EXPECT_THROW(check_topic_prefix(c.prefix, "--mqtt-prefix"), MqttError);
    }
  }
}

TEST(MqttAvailability, OnlineWhileRoundsAreFreshAndTheLineIsUp) {
  struct Case {
    std::optional<seconds> since_last_round;
    bool line_up;
    bool online;
  } cases[] = {
      {std::nullopt, true, false},  // no round yet
      {seconds(0), true, true},     {seconds(59), true, true},  {seconds(60), true, false},
      {seconds(3600), true, false}, {seconds(5), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        "age=" + (c.since_last_round ? std::to_string(c.since_last_round->count()) : "none") +
        " line_up=" + std::to_string(c.line_up));
    EXPECT_EQ(device_online(c.since_last_round, c.line_up), c.online);
  }
}

// A few members of each kind, as the English member table gives them.
std::vector<DiscoveryMember> fake_members() {
  return {
      {"outdoor_temperature", "°C", "temperature", MemberKind::numeric, "", ""},
      {"meter_active_power", "kW", "power", MemberKind::numeric, "", ""},
      {"unit_count", "", "", MemberKind::numeric, "", ""},
      {"run_state", "", "", MemberKind::text, "", ""},
      {"water_shortage_fault", "", "", MemberKind::alarm, "告警", "正常"},
      {"indoor_pm25_high", "", "safety", MemberKind::alarm, "告警", "正常"},
  };
}

TEST(MqttDiscovery, EveryMemberGetsARetainedConfigTiedToAvailability) {
  const DiscoveryDevice device{"homeassistant", "site-7.local", 3,
                               device_topics("drelk/site-7.local", 3)};
  const auto messages = discovery_messages(device, fake_members());
  ASSERT_EQ(messages.size(), fake_members().size());

  struct Expect {
    const char* topic;
    const char* name;
    const char* unit;          // null: none
    const char* device_class;  // null: none
    const char* state_class;   // null: none
    const char* payload_on;    // null: not a binary sensor
  } expected[] = {
      {"homeassistant/sensor/drelk_site-7_local_3/outdoor_temperature/config",
       "Outdoor temperature", "°C", "temperature", "measurement", nullptr},
      {"homeassistant/sensor/drelk_site-7_local_3/meter_active_power/config", "Meter active power",
       "kW", "power", "measurement", nullptr},
      {"homeassistant/sensor/drelk_site-7_local_3/unit_count/config", "Unit count", nullptr,
       nullptr, "measurement", nullptr},
      {"homeassistant/sensor/drelk_site-7_local_3/run_state/config", "Run state", nullptr, nullptr,
       nullptr, nullptr},
      {"homeassistant/binary_sensor/drelk_site-7_local_3/water_shortage_fault/config",
       "Water shortage fault", nullptr, "problem", nullptr, "告警"},
      {"homeassistant/binary_sensor/drelk_site-7_local_3/indoor_pm25_high/config",
       "Indoor pm25 high", nullptr, "safety", nullptr, "告警"},
  };
  std::set<std::string> unique_ids;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.topic);
    EXPECT_EQ(messages[i].topic, e.topic);
    EXPECT_TRUE(messages[i].retain);
    const Json::Value c = parse(messages[i].payload);
    const std::string key = fake_members()[i].key;
    EXPECT_EQ(c["name"].asString(), e.name);
    EXPECT_EQ(c["state_topic"].asString(), "drelk/site-7.local/3/state");
    EXPECT_EQ(c["value_template"].asString(), "{{ value_json['values']['" + key + "'] }}");
    EXPECT_EQ(c["availability_topic"].asString(), "drelk/site-7.local/3/availability");
    EXPECT_EQ(c["payload_available"].asString(), "online");
    EXPECT_EQ(c["payload_not_available"].asString(), "offline");
    EXPECT_EQ(c["device"]["identifiers"][0].asString(), "drelk_site-7_local_3");
    EXPECT_EQ(c["device"]["name"].asString(), "drelk 3 on site-7.local");
    EXPECT_EQ(c.get("unit_of_measurement", Json::Value()).asString(), e.unit ? e.unit : "");
    EXPECT_EQ(c.get("device_class", Json::Value()).asString(),
              e.device_class ? e.device_class : "");
    EXPECT_EQ(c.get("state_class", Json::Value()).asString(), e.state_class ? e.state_class : "");
    EXPECT_EQ(c.get("payload_on", Json::Value()).asString(), e.payload_on ? e.payload_on : "");
    EXPECT_EQ(c.get("payload_off", Json::Value()).asString(), e.payload_on ? "正常" : "");
    unique_ids.insert(c["unique_id"].asString());
  }
  EXPECT_EQ(unique_ids.size(), messages.size());
}

// The link health as diagnostic sensors read from the health topic, with
// no availability: an offline device still shows its state.
TEST(MqttDiscovery, HealthAsDiagnosticEntities) {
  const DiscoveryDevice device{"homeassistant", "site7", 3, device_topics("drelk/site7", 3)};
  const auto messages = health_discovery_messages(device);
  struct Expect {
    const char* key;
    const char* value_template;
    const char* device_class;  // empty: none
    const char* unit;          // empty: none
  } expected[] = {
      {"link_state", "{{ value_json['state'] }}", "", ""},
      {"last_seen", "{{ value_json['last_seen'] }}", "timestamp", ""},
      {"failed_exchanges", "{{ value_json['failures'] }}", "", ""},
      {"reply_latency", "{{ value_json['latency']['last_ms'] }}", "duration", "ms"},
  };
  ASSERT_EQ(messages.size(), std::size(expected));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.key);
    EXPECT_EQ(messages[i].topic,
              std::string("homeassistant/sensor/drelk_site7_3/") + e.key + "/config");
    EXPECT_TRUE(messages[i].retain);
    const Json::Value c = parse(messages[i].payload);
    EXPECT_EQ(c["state_topic"].asString(), "drelk/site7/3/health");
    EXPECT_EQ(c["value_template"].asString(), e.value_template);
    EXPECT_EQ(c["entity_category"].asString(), "diagnostic");
    EXPECT_EQ(c.get("device_class", "").asString(), e.device_class);
    EXPECT_EQ(c.get("unit_of_measurement", "").asString(), e.unit);
    EXPECT_FALSE(c.isMember("availability_topic"));
    EXPECT_EQ(c["unique_id"].asString(), std::string("drelk_site7_3_") + e.key);
    EXPECT_EQ(c["device"]["identifiers"][0].asString(), "drelk_site7_3");
  }
}

// Two devices of one host, and the same device on two hosts, stay apart.
TEST(MqttDiscovery, ObjectIdsAreDistinctPerDeviceAndHost) {
  const std::vector<DiscoveryMember> one = {fake_members()[0]};
  auto unique_id = [&](const std::string& host, unsigned id) {
    const DiscoveryDevice device{"ha", host, id, device_topics("drelk/" + host, id)};
    return parse(discovery_messages(device, one)[0].payload)["unique_id"].asString();
  };
  const std::set<std::string> ids = {unique_id("site7", 1), unique_id("site7", 2),
                                     unique_id("site8", 1)};
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(object_id("a.b c/d+e#f_g-h9"), "a_b_c_d_e_f_g-h9");
}

}  // namespace
