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
#include <sstream>
#include <string>
#include <vector>

#include "availability.h"
#include "discovery.h"
#include "mqtt_error.h"
#include "mqtt_options.h"
#include "topics.h"

namespace {

using namespace drelk_mqtt;
using std::chrono::seconds;

// Reports bad JSON as a failure but goes on, since a function that returns a value cannot use
// ASSERT. The caller then gets whatever was parsed so far, and its own checks fail after it. The
// reader belongs to the caller of newCharReader, hence the unique_ptr.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

// The results go one level below the control topic. A subscription to the control topic without a
// wildcard does not match them, so a device is not sent its own answers as requests.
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
  // An MQTT broker closes the older connection when a second client arrives with the same ID, so
  // two devices sharing one would keep throwing each other out.
  EXPECT_NE(client_id("site7", 3), client_id("site7", 4));
}

// A site name goes as it is into topics, client IDs and object IDs.
TEST(MqttTopics, SiteNamesAreHostNameCharactersOnly) {
  struct Case {
    std::string name;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"north", ""},
      {"site-7.local", ""},
      {"Site_07", ""},
      {std::string(kMaxSiteName, 'a'), ""},
      {std::string(kMaxSiteName + 1, 'a'), "at most 64 characters"},
      {"", "empty"},
      {"a/b", "only letters, digits"},
      {"a+", "only letters, digits"},
      {"#", "only letters, digits"},
      {"two words", "only letters, digits"},
      {"$SYS", "only letters, digits"},
      {std::string("a\0b", 3), "only letters, digits"},
      {"s\xc3\xbc"
       "d",
       "only letters, digits"},
      {"north-_1", "may not hold \"-_\""},
      {"north_controller", "may not end in \"_controller\""},
      {"north_controller_2", ""},
      {"north_-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name=\"" + c.name + "\"");
    const std::string problem = site_name_problem(c.name);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  EXPECT_EQ(site_name("north"), "north");
  EXPECT_THROW(site_name("a/b"), MqttError);
  EXPECT_EQ(site_name(""), local_host_name()) << "the host name when none is given";
}

// Two accepted site names never share a discovery topic, a unique ID or a
// device: pairs that a plain character mapping would fold into one.
TEST(MqttTopics, SitesNeverShareHomeAssistantIds) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"north.1", "north_1"},
      {"north.1", "north-1"},
      {"a.-b", "a-.b"},
      {"a._b", "a_.b"},
      {"a..b", "a._b"},
      {"north", "north.controller"},
      {"site-7.local", "site-7_local"},
  };
  const auto ids = [](const std::string& site, bool controller) {
    const DiscoveryDevice d{"ha", site, 1, device_topics(default_prefix(site), 1), 1, true};
    std::set<std::string> out;
    for (const auto& m :
         discovery_messages(d, {DiscoveryMember{"outdoor_temperature", "°C", "",
                                                MemberKind::numeric, "", "", "", controller}})) {
      out.insert(m.topic);
      Json::Value c;
      std::istringstream(m.payload) >> c;
      out.insert(c["unique_id"].asString());
      out.insert(c["device"]["identifiers"][0].asString());
    }
    return out;
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " against " + b);
    ASSERT_EQ(site_name_problem(a), "");
    ASSERT_EQ(site_name_problem(b), "");
    EXPECT_NE(site_object_id(a), site_object_id(b));
    for (const bool controller : {false, true}) {
      for (const auto& id : ids(a, controller)) EXPECT_EQ(ids(b, controller).count(id), 0u) << id;
    }
  }
  // A name without a dot keeps its IDs; a dotted one reads back.
  EXPECT_EQ(site_object_id("Site_07-b"), "Site_07-b");
  EXPECT_EQ(site_object_id("north.1"), "north-_1");
}

// The + and # are wildcards and may not stand in a topic that is published to. A $ is refused just
// at the very start, where brokers keep topics of their own, so "site/$x" passes. Slashes are
// fine, even a leading one, because a prefix may span several levels.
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
      // The second argument is the option that the message blames, which lets the same check serve
      // the discovery prefix.
      EXPECT_NO_THROW(check_topic_prefix(c.prefix, "--mqtt-prefix"));
    } else {
      EXPECT_THROW(check_topic_prefix(c.prefix, "--mqtt-prefix"), MqttError);
    }
  }
}

// Both conditions have to hold. A round 59 seconds old still counts and one of 60 does not, while
// with the line down even a round 5 seconds old leaves the device offline. The limit is not passed
// in, so a changed default shows up in this table.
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
      {"outdoor_temperature", "°C", "temperature", MemberKind::numeric, "", "", "measurement",
       false},
      {"meter_active_power", "kW", "power", MemberKind::numeric, "", "", "measurement", false},
      {"unit_count", "", "", MemberKind::numeric, "", "", "measurement", false},
      {"run_state", "", "", MemberKind::text, "", "", "", false},
      {"water_shortage_fault", "", "", MemberKind::alarm, "告警", "正常", "", false},
      {"indoor_pm25_high", "", "safety", MemberKind::alarm, "告警", "正常", "", false},
      {"total_run_time", "h", "duration", MemberKind::numeric, "", "", "total_increasing", false},
      {"smoke_alarm_enable", "", "", MemberKind::flag, "", "", "", false},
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
      {"homeassistant/sensor/drelk_site-7-_local_3/outdoor_temperature/config",
       "Outdoor temperature", "°C", "temperature", "measurement", nullptr},
      {"homeassistant/sensor/drelk_site-7-_local_3/meter_active_power/config", "Meter active power",
       "kW", "power", "measurement", nullptr},
      {"homeassistant/sensor/drelk_site-7-_local_3/unit_count/config", "Unit count", nullptr,
       nullptr, "measurement", nullptr},
      {"homeassistant/sensor/drelk_site-7-_local_3/run_state/config", "Run state", nullptr, nullptr,
       nullptr, nullptr},
      {"homeassistant/binary_sensor/drelk_site-7-_local_3/water_shortage_fault/config",
       "Water shortage fault", nullptr, "problem", nullptr, "告警"},
      {"homeassistant/binary_sensor/drelk_site-7-_local_3/indoor_pm25_high/config",
       "Indoor PM2.5 high", nullptr, "safety", nullptr, "告警"},
      {"homeassistant/sensor/drelk_site-7-_local_3/total_run_time/config", "Total run time", "h",
       "duration", "total_increasing", nullptr},
      {"homeassistant/binary_sensor/drelk_site-7-_local_3/smoke_alarm_enable/config",
       "Smoke alarm enable", nullptr, nullptr, nullptr, "1"},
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
    EXPECT_EQ(c["device"]["identifiers"][0].asString(), "drelk_site-7-_local_3");
    EXPECT_EQ(c["device"]["name"].asString(), "drelk 3 at site-7.local");
    EXPECT_EQ(c.get("unit_of_measurement", Json::Value()).asString(), e.unit ? e.unit : "");
    EXPECT_EQ(c.get("device_class", Json::Value()).asString(),
              e.device_class ? e.device_class : "");
    EXPECT_EQ(c.get("state_class", Json::Value()).asString(), e.state_class ? e.state_class : "");
    EXPECT_EQ(c.get("payload_on", Json::Value()).asString(), e.payload_on ? e.payload_on : "");
    const char* off = e.payload_on == nullptr ? "" : *e.payload_on == '1' ? "0" : "正常";
    EXPECT_EQ(c.get("payload_off", Json::Value()).asString(), off);
    EXPECT_EQ(c["device"]["via_device"].asString(), "drelk_site-7-_local_controller_1");
    unique_ids.insert(c["unique_id"].asString());
  }
  EXPECT_EQ(unique_ids.size(), messages.size());
}

// Underscores become spaces and only the first word gets a capital, apart from words with a
// spelling of their own: "ac" becomes "AC", "pm25" becomes "PM2.5", and the letter after "phase"
// is a capital too. An empty key must give an empty name and not touch a first letter that isn't
// there.
TEST(MqttDiscovery, NamesAsAPersonWritesThem) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"indoor_pm25", "Indoor PM2.5"},
      {"phase_a_current", "Phase A current"},
      {"phase_c_current", "Phase C current"},
      {"ac_linkage_temperature", "AC linkage temperature"},
      {"fresh_air_modbus_fault", "Fresh air Modbus fault"},
      {"pm25", "PM2.5"},
      {"outdoor_temperature", "Outdoor temperature"},
      {"a", "A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(display_name(c.key), c.name);
  }
}

// The controller's members go once per controller, under a device of its
// own that its units hang under; only the announcing unit sends them.
TEST(MqttDiscovery, ControllerMembersAreTheControllersDevice) {
  // One member of each sort: the temperature is marked as the controller's, the run state stays
  // with the unit.
  std::vector<DiscoveryMember> members = {fake_members()[0], fake_members()[3]};
  members[0].controller = true;
  // Both devices hang under controller 2; the flag at the end decides which of them announces the
  // controller's members.
  auto device = [](unsigned id, bool announces) {
    return DiscoveryDevice{"ha", "north", id, device_topics("drelk/north", id), 2, announces};
  };
  // The unit that does not announce leaves the temperature out entirely and does not claim it as
  // its own, so one message of two remains.
  const auto quiet = discovery_messages(device(5, false), members);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].topic, "ha/sensor/drelk_north_5/run_state/config");

  const auto announcing = discovery_messages(device(4, true), members);
  ASSERT_EQ(announcing.size(), 2u);
  EXPECT_EQ(announcing[0].topic, "ha/sensor/drelk_north_controller_2/outdoor_temperature/config");
  const Json::Value c = parse(announcing[0].payload);
  EXPECT_EQ(c["unique_id"].asString(), "drelk_north_controller_2_outdoor_temperature");
  EXPECT_EQ(c["device"]["identifiers"][0].asString(), "drelk_north_controller_2");
  EXPECT_EQ(c["device"]["name"].asString(), "drelk controller 2 at north");
  // The controller is the top of the tree and hangs under nothing, while the unit's own config
  // below points to it by the same identifier.
  EXPECT_FALSE(c["device"].isMember("via_device"));
  // The entity belongs to the controller, yet its value and its availability are read from unit
  // 4's topics. When another unit becomes the announcer, the config has to be sent again with that
  // unit's topics.
  EXPECT_EQ(c["state_topic"].asString(), "drelk/north/4/state") << "read from the announcer";
  EXPECT_EQ(c["availability_topic"].asString(), "drelk/north/4/availability");
  const Json::Value unit = parse(announcing[1].payload);
  EXPECT_EQ(unit["device"]["via_device"].asString(), "drelk_north_controller_2");
  // Follows the discovery prefix, so a changed prefix moves this topic along with the configs.
  EXPECT_EQ(status_topic("ha"), "ha/status");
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
  // Guards the indexing below: one message for each expected row, in the same order.
  ASSERT_EQ(messages.size(), std::size(expected));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.key);
    EXPECT_EQ(messages[i].topic,
              std::string("homeassistant/sensor/drelk_site7_3/") + e.key + "/config");
    EXPECT_TRUE(messages[i].retain);
    const Json::Value c = parse(messages[i].payload);
    EXPECT_EQ(c["state_topic"].asString(), "drelk/site7/3/health");
    // The entity's key and the field it reads have different names: "failed_exchanges" reads
    // 'failures', and "reply_latency" reads a field one level down, in 'latency'.
    EXPECT_EQ(c["value_template"].asString(), e.value_template);
    EXPECT_EQ(c["entity_category"].asString(), "diagnostic");
    EXPECT_EQ(c.get("device_class", "").asString(), e.device_class);
    EXPECT_EQ(c.get("unit_of_measurement", "").asString(), e.unit);
    // Tied to availability, the link state would turn unavailable at the very moment it has
    // something to tell.
    EXPECT_FALSE(c.isMember("availability_topic"));
    EXPECT_EQ(c["unique_id"].asString(), std::string("drelk_site7_3_") + e.key);
    EXPECT_EQ(c["device"]["identifiers"][0].asString(), "drelk_site7_3");
  }
}

// Two devices of one site, and the same device on two sites, stay apart.
TEST(MqttDiscovery, ObjectIdsAreDistinctPerDeviceAndSite) {
  const std::vector<DiscoveryMember> one = {fake_members()[0]};
  // Goes through the whole message and not just the ID helper, so it checks the ID that is really
  // sent.
  auto unique_id = [&](const std::string& site, unsigned id) {
    const DiscoveryDevice device{"ha", site, id, device_topics("drelk/" + site, id)};
    return parse(discovery_messages(device, one)[0].payload)["unique_id"].asString();
  };
  const std::set<std::string> ids = {unique_id("site7", 1), unique_id("site7", 2),
                                     unique_id("site8", 1)};
  EXPECT_EQ(ids.size(), 3u);
  // Dot, space, slash, plus and hash each become one underscore; letters, digits, underscores and
  // hyphens stay. The length does not change, and the result is a single topic level.
  EXPECT_EQ(object_id("a.b c/d+e#f_g-h9"), "a_b_c_d_e_f_g-h9");
}

}  // namespace
