// drelk-host publishing to a real broker: a mosquitto of the test's own,
// watched through a client of the test's own, the controller simulated.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "drelk_data.h"
#include "dropping_broker.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "programs.h"
#include "record_view.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using drelk_test::MosquittoBroker;
using drelk_test::MqttSubscriber;
using namespace std::chrono_literals;

const char* const kSecret = "Wt6-never-shown";
const std::string kPrefix = "site";
const std::string kState = kPrefix + "/1/state";
const std::string kAlarm = kPrefix + "/1/alarm";
const std::string kAvailability = kPrefix + "/1/availability";
const std::string kResult = kPrefix + "/1/control/result";

Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << errors << text;
  return v;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The host on the built-in simulator, publishing to `broker`; the device
// reports its fault alarms (mode 2).
std::vector<std::string> host_args(const MosquittoBroker& broker, const std::string& sim,
                                   std::vector<std::string> more,
                                   const std::string& interval = "0") {
  drelk_test::write_file("settings.json", R"({"appSetting": {"b_mode": 2}})");
  std::vector<std::string> args = {"--settings",
                                   "settings.json",
                                   "--interval",
                                   interval,
                                   "--delay-scale",
                                   "0",
                                   "--sim",
                                   sim,
                                   "--mqtt",
                                   broker.url(),
                                   "--mqtt-prefix",
                                   kPrefix,
                                   "--response-timeout",
                                   "100"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class HostMqtt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (MosquittoBroker::program().empty()) GTEST_FAIL() << "mosquitto is not installed";
  }
  drelk_test::ScopedWorkDir dir;
};

// The retained state after the rounds is the record the plug-in stored
// from the registers served, as --print json shows it; discovery announces
// every member.
TEST_F(HostMqtt, RetainedStateIsTheServedRecord) {
  MosquittoBroker broker;
  broker.start();
  Child host(DRELK_HOST_PROGRAM,
             host_args(broker, "--static --set 4=253", {"--rounds", "3", "--history", "h.bin"}));
  ASSERT_EQ(host.finish(), 0) << host.err;

  MqttSubscriber watch(broker.port());
  watch.subscribe(kPrefix + "/#");
  watch.subscribe("homeassistant/#");
  ASSERT_TRUE(watch.wait_for(kState)) << host.err;
  ASSERT_TRUE(watch.wait_for(kAvailability, "offline"));
  const Json::Value state = parse(watch.payloads(kState).back());

  const std::string history = read_all("h.bin");
  ASSERT_EQ(history.size(), 3 * sizeof(drelk_Data_t));
  drelk_host::PrintedRecord last;
  std::memcpy(&last.record, history.data() + 2 * sizeof(drelk_Data_t), sizeof last.record);
  EXPECT_EQ(state["values"], parse(drelk_host::render_json(last))["values"]);
  // Tenths as the register has them, not the float's digits.
  EXPECT_NE(watch.payloads(kState).back().find("\"outdoor_temperature\":25.3,"), std::string::npos);
  EXPECT_EQ(state["device"].asUInt(), 1u);
  // The device's health, retained beside it; the run is over, so it says
  // "offline" as the availability does.
  ASSERT_TRUE(watch.wait_for(kPrefix + "/1/health"));
  const Json::Value health = parse(watch.payloads(kPrefix + "/1/health").back());
  EXPECT_EQ(health["state"].asString(), "offline");
  EXPECT_EQ(health["failures"].asUInt(), 0u);
  EXPECT_TRUE(health["last_seen"].isString());

  ASSERT_TRUE(watch.wait_for([](const auto& all) {
    std::size_t configs = 0;
    for (const auto& m : all) configs += m.topic.rfind("homeassistant/", 0) == 0;
    return configs >= 76 + 4;  // the members and the link health's diagnostic entities
  })) << "discovery incomplete";
  std::size_t binary = 0;
  Json::Value temperature;
  for (const auto& m : watch.received()) {
    binary += m.topic.rfind("homeassistant/binary_sensor/", 0) == 0;
    if (m.topic.find("/outdoor_temperature/config") != std::string::npos) {
      temperature = parse(m.payload);
    }
  }
  EXPECT_EQ(binary, 27u + 7u) << "the alarms and the enable bits";
  EXPECT_EQ(temperature["unit_of_measurement"], "°C");
  EXPECT_EQ(temperature["device_class"], "temperature");
  // The controller's own value: there while any of its units is.
  EXPECT_EQ(temperature["availability"][0]["topic"], kAvailability);
  EXPECT_EQ(temperature["availability"].size(), 1u);
  EXPECT_EQ(temperature["availability_mode"], "any");
}

// A site of two devices: each device's retained state comes under its own
// data ID and names that data ID in the object.
TEST_F(HostMqtt, EachDeviceOfASiteHasItsOwnState) {
  MosquittoBroker broker;
  broker.start();
  drelk_test::write_file(
      "site.json", R"({"line": {"serial": "ttyUSB0"}, "devices": [)"
                   R"({"data_id": 4, "settings": {"appSetting": {"index": 1, "meter": 1}}}, )"
                   R"({"data_id": 9, "settings": {"appSetting": {"index": 2, "meter": 2}}}]})");
  Child host(DRELK_HOST_PROGRAM, {"--site", "site.json", "--simulate", "--rounds", "2",
                                  "--interval", "0", "--delay-scale", "0", "--mqtt", broker.url(),
                                  "--mqtt-prefix", kPrefix, "--no-mqtt-discovery"});
  ASSERT_EQ(host.finish(), 0) << host.err;

  MqttSubscriber watch(broker.port());
  watch.subscribe(kPrefix + "/#");
  for (unsigned id : {4u, 9u}) {
    const std::string topic = kPrefix + "/" + std::to_string(id) + "/state";
    SCOPED_TRACE(topic);
    ASSERT_TRUE(watch.wait_for(topic)) << host.err;
    EXPECT_EQ(parse(watch.payloads(topic).back())["device"].asUInt(), id);
  }
  for (const auto& m : watch.received()) {
    EXPECT_TRUE(m.retain) << m.topic;
    EXPECT_EQ(m.topic.find(kPrefix + "/1/"), std::string::npos) << m.topic;
  }
}

// Two sites whose devices have the same data IDs share one broker: each
// site's name (the site file's, or --site-name over it) keeps their client
// IDs, default topics and Home Assistant IDs apart, so neither takes the
// other's session over.
TEST_F(HostMqtt, TwoSitesOnOneBrokerStayApart) {
  MosquittoBroker broker;
  broker.start();
  drelk_test::write_file("site.json", R"({"name": "north", "line": {"serial": "ttyUSB0"},)"
                                      R"( "devices": [{"data_id": 1}]})");
  const std::vector<std::string> common = {"--site", "site.json",  "--simulate", "--rounds",
                                           "3",      "--interval", "0",          "--delay-scale",
                                           "0",      "--mqtt",     broker.url()};
  std::vector<std::string> south = common;
  south.insert(south.end(), {"--site-name", "south"});
  Child north_host(DRELK_HOST_PROGRAM, common);
  Child south_host(DRELK_HOST_PROGRAM, south);
  ASSERT_EQ(north_host.finish(), 0) << north_host.err;
  ASSERT_EQ(south_host.finish(), 0) << south_host.err;
  EXPECT_NE(north_host.err.find("as drelk-north-1"), std::string::npos) << north_host.err;
  EXPECT_NE(south_host.err.find("as drelk-south-1"), std::string::npos) << south_host.err;
  for (const auto* err : {&north_host.err, &south_host.err}) {
    EXPECT_EQ(err->find("taking the session over"), std::string::npos) << *err;
  }

  MqttSubscriber watch(broker.port());
  watch.subscribe("drelk/#");
  watch.subscribe("homeassistant/sensor/+/indoor_max_temperature/config");
  for (const char* site : {"north", "south"}) {
    SCOPED_TRACE(site);
    const std::string state = std::string("drelk/") + site + "/1/state";
    const std::string config =
        std::string("homeassistant/sensor/drelk_") + site + "_1/indoor_max_temperature/config";
    ASSERT_TRUE(watch.wait_for(state)) << north_host.err << south_host.err;
    ASSERT_TRUE(watch.wait_for(config));
    const Json::Value c = parse(watch.payloads(config).back());
    EXPECT_EQ(c["unique_id"], std::string("drelk_") + site + "_1_indoor_max_temperature");
    EXPECT_EQ(c["device"]["identifiers"][0], std::string("drelk_") + site + "_1");
    EXPECT_EQ(c["state_topic"], state);
  }
}

// The site file's "mqtt" member is enough to publish; an option of the
// command line is taken over the member it names.
TEST_F(HostMqtt, SiteFileMqttMemberPublishesUnderTheCommandLine) {
  MosquittoBroker broker;
  broker.start();
  drelk_test::write_file("site.json", R"({"name": "north", "line": {"serial": "ttyUSB0"},)"
                                      R"( "mqtt": {"url": ")" +
                                          broker.url() +
                                          R"(", "prefix": "file", "queue": 50},)"
                                          R"( "devices": [{"data_id": 1}]})");
  struct Case {
    std::vector<std::string> more;
    const char* state;
  } cases[] = {{{}, "file/1/state"}, {{"--mqtt-prefix", "cli"}, "cli/1/state"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    std::vector<std::string> args = {"--site", "site.json",          "--simulate", "--rounds",
                                     "1",      "--interval",         "0",          "--delay-scale",
                                     "0",      "--no-mqtt-discovery"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Child host(DRELK_HOST_PROGRAM, args);
    ASSERT_EQ(host.finish(), 0) << host.err;
    EXPECT_NE(host.err.find("as drelk-north-1"), std::string::npos) << host.err;
    MqttSubscriber watch(broker.port());
    watch.subscribe(c.state);
    EXPECT_TRUE(watch.wait_for(c.state)) << host.err;
  }
  Child stray(DRELK_HOST_PROGRAM, {"--simulate", "--rounds", "1", "--mqtt-user", "u"});
  EXPECT_EQ(stray.finish(), 2) << stray.err;
  EXPECT_NE(stray.err.find("--mqtt-user needs --mqtt or the site file's mqtt.url"),
            std::string::npos)
      << stray.err;
}

// A site name that cannot go into a client ID or a topic is refused before
// anything opens: on the command line a bad argument, in the site file a
// bad file.
TEST_F(HostMqtt, BadSiteNamesAreRefused) {
  drelk_test::write_file("site.json", R"({"name": "north/2", "line": {"serial": "ttyUSB0"},)"
                                      R"( "devices": [{"data_id": 1}]})");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--site-name", "a/b", "--simulate"}, 2, "--site-name"},
      {{"--site-name", "", "--simulate"}, 2, "--site-name"},
      {{"--site", "site.json", "--simulate"}, 1, "name: \"north/2\": a site name holds only"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    c.args.insert(c.args.end(), {"--rounds", "1", "--mqtt", "mqtt://127.0.0.1:1"});
    Child host(DRELK_HOST_PROGRAM, c.args);
    EXPECT_EQ(host.finish(), c.status) << host.err;
    EXPECT_NE(host.err.find(c.message), std::string::npos) << host.err;
    EXPECT_EQ(host.err.find("round"), std::string::npos) << host.err;
  }
}

// The controllers' own values are announced once per controller (the
// devices polled at one slave address), by its device of the lowest data
// ID, from that device's topics; every unit's device has only its own.
TEST_F(HostMqtt, ControllerValuesAreAnnouncedOncePerController) {
  MosquittoBroker broker;
  broker.start();
  drelk_test::write_file("site.json",
                         R"({"name": "north", "line": {"serial": "ttyUSB0"}, "devices": [)"
                         R"({"data_id": 9, "settings": {"appSetting": {"index": 2}}},)"
                         R"({"data_id": 4, "settings": {"appSetting": {"index": 1}}},)"
                         R"({"data_id": 12, "slave": 2}]})");
  Child host(DRELK_HOST_PROGRAM,
             {"--site", "site.json", "--simulate", "--rounds", "1", "--interval", "0",
              "--delay-scale", "0", "--mqtt", broker.url(), "--mqtt-prefix", kPrefix});
  ASSERT_EQ(host.finish(), 0) << host.err;

  // A unit's own members and its 4 health entities.
  constexpr std::size_t kControllerMembers = 29, kUnitMembers = 76 - 29 + 4;
  MqttSubscriber watch(broker.port());
  watch.subscribe("homeassistant/#");
  ASSERT_TRUE(watch.wait_for([&](const auto& all) {
    return all.size() >= 3 * kUnitMembers + 2 * kControllerMembers;
  })) << host.err;
  std::map<std::string, std::size_t> per_node;
  std::map<std::string, std::set<std::string>> state_topics;
  std::map<std::string, std::set<std::string>> availability;
  for (const auto& m : watch.received()) {
    const auto node_start = m.topic.find('/', m.topic.find('/') + 1) + 1;
    const std::string node = m.topic.substr(node_start, m.topic.find('/', node_start) - node_start);
    ++per_node[node];
    const Json::Value config = parse(m.payload);
    state_topics[node].insert(config["state_topic"].asString());
    for (const auto& a : config["availability"]) availability[node].insert(a["topic"].asString());
  }
  const std::map<std::string, std::size_t> expected = {
      {"drelk_north_controller_1", kControllerMembers},
      {"drelk_north_controller_2", kControllerMembers},
      {"drelk_north_4", kUnitMembers},
      {"drelk_north_9", kUnitMembers},
      {"drelk_north_12", kUnitMembers}};
  EXPECT_EQ(per_node, expected);
  EXPECT_EQ(state_topics["drelk_north_controller_1"], std::set<std::string>{kPrefix + "/4/state"});
  EXPECT_EQ(state_topics["drelk_north_controller_2"], std::set<std::string>{kPrefix + "/12/state"});
  // A controller is there while any of its units is, not only its announcer.
  EXPECT_EQ(availability["drelk_north_controller_1"],
            (std::set<std::string>{kPrefix + "/4/availability", kPrefix + "/9/availability"}));
  EXPECT_EQ(availability["drelk_north_controller_2"],
            std::set<std::string>{kPrefix + "/12/availability"});
}

// The device turns offline when its controller falls silent (no round
// completes for the stale time) and when the host dies (the last will).
TEST_F(HostMqtt, AvailabilityTurnsOffline) {
  struct Case {
    const char* name;
    const char* sim;
    bool kill;  // SIGKILL the host once it is online
  } cases[] = {
      {"the controller falls silent", "--static --silence-after 48", false},
      {"the host is killed", "--static", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber watch(broker.port());
    watch.subscribe(kAvailability);
    Child host(DRELK_HOST_PROGRAM,
               host_args(broker, c.sim, {"--mqtt-stale-after", "1", "--no-mqtt-discovery"}));
    ASSERT_TRUE(watch.wait_for(kAvailability, "online")) << host.err;
    if (c.kill) host.signal(SIGKILL);
    ASSERT_TRUE(watch.wait_for(
        [](const auto& all) { return !all.empty() && all.back().payload == "offline"; }, 10s))
        << host.err;
    host.signal(SIGTERM);
    const int status = host.finish();
    if (!c.kill) {
      EXPECT_EQ(status, 0) << host.err;
    }
  }
}

// Alarms raised while the broker is down wait in the bounded queue and
// arrive in order once it is back; the states give way first.
TEST_F(HostMqtt, QueuedAlarmsSurviveABrokerOutage) {
  MosquittoBroker broker({"", "", true});
  broker.start();
  auto watch = std::make_unique<MqttSubscriber>(broker.port(), "watch", false);
  watch->subscribe(kAlarm);
  watch.reset();
  broker.stop();

  Child host(DRELK_HOST_PROGRAM, host_args(broker, "--static --set 13=65535",
                                           {"--print", "json", "--mqtt-queue", "20",
                                            "--no-mqtt-discovery", "--trace", "trace.jsonl"}));
  ASSERT_TRUE(host.wait_for("round 20 completed", 10s)) << host.err;
  broker.start();
  watch = std::make_unique<MqttSubscriber>(broker.port(), "watch", false);
  ASSERT_TRUE(watch->wait_for([](const auto& all) { return all.size() >= 10; }, 10s)) << host.err;
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;

  // The first printed round raised the alarms, in the device's order.
  const Json::Value first = parse(host.out.substr(0, host.out.find('\n')));
  const auto alarms = watch->payloads(kAlarm);
  ASSERT_EQ(alarms.size(), first["alarms"].size());
  for (Json::ArrayIndex i = 0; i < first["alarms"].size(); ++i) {
    SCOPED_TRACE(i);
    const Json::Value a = parse(alarms[i]);
    EXPECT_EQ(a["name"], first["alarms"][i]["name"]);
    EXPECT_TRUE(a["active"].asBool());
  }
  // The end line: states were dropped to keep to the bound, no alarm was.
  const auto end = host.err.rfind("mqtt: ");
  ASSERT_NE(end, std::string::npos) << host.err;
  const Json::Value counters = parse(host.err.substr(end + 6, host.err.find('\n', end) - end - 6));
  EXPECT_GT(counters["dropped"]["state"].asUInt64(), 0u);
  EXPECT_EQ(counters["dropped"]["alarm"].asUInt64(), 0u);
  // The round lines of the trace count the drops as they happen.
  std::istringstream trace(read_all("trace.jsonl"));
  uint64_t dropped_by_round_20 = 0;
  for (std::string line; std::getline(trace, line);) {
    const Json::Value v = parse(line);
    if (v["host"] == "round" && v["round"] == 20) {
      dropped_by_round_20 = v["outputs"]["mqtt"]["dropped"]["state"].asUInt64();
    }
  }
  EXPECT_GT(dropped_by_round_20, 0u);
}

// A prefix no topic may start with is a bad argument: exit 2 before
// anything opens, the option named.
TEST_F(HostMqtt, BadPrefixesAreBadArguments) {
  for (const char* prefix : {"$SYS/drelk", "site/#", ""}) {
    SCOPED_TRACE(std::string("prefix=\"") + prefix + "\"");
    Child host(DRELK_HOST_PROGRAM, {"--simulate", "--rounds", "1", "--mqtt", "mqtt://127.0.0.1:1",
                                    "--mqtt-prefix", prefix});
    EXPECT_EQ(host.finish(), 2) << host.err;
    EXPECT_NE(host.err.find("drelk-host: --mqtt-prefix"), std::string::npos) << host.err;
    EXPECT_EQ(host.err.find("line RTU"), std::string::npos) << host.err;
  }
}

// A broker that accepts and drops every session mid-packet: the host tries
// it less and less often, tells each loss with its cause, and the rounds go
// on.
TEST_F(HostMqtt, ABrokerThatDropsEverySessionIsTriedLessOften) {
  drelk_test::DroppingBroker broker({0x30, 0x0a, 0x00});
  Child host(DRELK_HOST_PROGRAM, {"--simulate", "--interval", "0.05", "--delay-scale", "0",
                                  "--mqtt", broker.url(), "--no-mqtt-discovery"});
  ASSERT_TRUE(host.wait_for("trying again in 2.0 s", 20s)) << host.err;
  ASSERT_TRUE(host.wait_for("completed", 5s)) << host.err;
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;
  EXPECT_NE(host.err.find("lost (the broker closed the connection within a packet); trying again "
                          "in 500 ms"),
            std::string::npos)
      << host.err;
  EXPECT_NE(host.err.find("within a packet, 2 times in a row); trying again in 1.0 s"),
            std::string::npos)
      << host.err;
  EXPECT_EQ(host.err.find("(Success)"), std::string::npos) << host.err;
}

// A control request is carried out only with --mqtt-control; without it
// nothing is subscribed and the device never sees it.
TEST_F(HostMqtt, ControlsOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool control;
  } cases[] = {{"without --mqtt-control", false}, {"with --mqtt-control", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber watch(broker.port());
    watch.subscribe(kResult);
    std::vector<std::string> more = {"--trace", "trace.jsonl", "--no-mqtt-discovery"};
    if (c.control) more.push_back("--mqtt-control");
    Child host(DRELK_HOST_PROGRAM, host_args(broker, "--static", more, "0.05"));
    ASSERT_TRUE(host.wait_for("mqtt: connected", 5s)) << host.err;
    ASSERT_TRUE(host.wait_for("round 2 completed", 5s)) << host.err;
    watch.publish(kPrefix + "/1/control", R"({"code": 999, "input": "x", "out_len": 64})");
    const bool answered = watch.wait_for(kResult, "", c.control ? 5s : 2s);
    host.signal(SIGTERM);
    ASSERT_EQ(host.finish(), 0) << host.err;
    EXPECT_EQ(answered, c.control) << host.err;
    const std::string trace = read_all("trace.jsonl");
    EXPECT_EQ(trace.find("\"call\":\"DeviceIoControl\"") != std::string::npos, c.control);
    if (c.control) {
      EXPECT_EQ(parse(watch.payloads(kResult).front())["code"], 999);
    }
  }
}

// The password from its file opens the session and is written nowhere:
// not on the standard output (--print), standard error or the trace.
TEST_F(HostMqtt, PasswordFileReachesTheBrokerOnly) {
  MosquittoBroker broker({"drelk", kSecret, false});
  broker.start();
  struct Case {
    const char* name;
    std::string password;
    const char* outcome;
  } cases[] = {
      {"the right password", kSecret, "drelk-host: mqtt: connected"},  // the prefix once
      {"a wrong password", std::string(kSecret) + "-wrong", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drelk_test::write_file("password", c.password + "\n");
    Child host(DRELK_HOST_PROGRAM,
               host_args(broker, "--static",
                         {"--mqtt-user", "drelk", "--mqtt-password-file", "password", "--print",
                          "json", "--trace", "trace.jsonl"},
                         "0.05"));
    ASSERT_TRUE(host.wait_for(c.outcome, 5s)) << host.err;
    // The session may open before the host's start is over, when a stop
    // would end it at once.
    ASSERT_TRUE(host.wait_for("drelk-host: started\n", 20s)) << host.err;
    host.signal(SIGTERM);
    ASSERT_EQ(host.finish(), 0) << host.err;
    for (const std::string* text : {&host.out, &host.err}) {
      EXPECT_EQ(text->find(kSecret), std::string::npos) << *text;
    }
    EXPECT_EQ(read_all("trace.jsonl").find(kSecret), std::string::npos);
  }
}

}  // namespace

namespace {

// With --mqtt-control, every register the control tables write is offered
// to Home Assistant as an entity with a command topic, and a value sent
// there lands on the line as its write, answered on the result topic; a
// value that is no such setting's writes nothing and is answered why.
TEST_F(HostMqtt, SettingsFromHomeAssistantLandAsTheirWrites) {
  MosquittoBroker broker;
  broker.start();
  MqttSubscriber watch(broker.port());
  watch.subscribe(kResult);
  watch.subscribe("homeassistant/number/#");
  watch.subscribe("homeassistant/select/#");
  watch.subscribe("homeassistant/switch/#");
  Child host(DRELK_HOST_PROGRAM, host_args(broker, "--static", {"--mqtt-control"}, "0.05"));
  ASSERT_TRUE(host.wait_for("round 2 completed", 5s)) << host.err;

  // 14 settings and 13 commands write 16 registers: one entity each.
  ASSERT_TRUE(watch.wait_for([](const auto& all) { return all.size() >= 16; })) << host.err;
  std::map<std::string, std::size_t> per_component;
  for (const auto& m : watch.received()) {
    const std::string component = m.topic.substr(14, m.topic.find('/', 14) - 14);
    ++per_component[component];
    const Json::Value c = parse(m.payload);
    const std::string key = m.topic.substr(0, m.topic.rfind('/'));
    EXPECT_EQ(c["command_topic"], kPrefix + "/1/set/" + key.substr(key.rfind('/') + 1));
    EXPECT_EQ(c["entity_category"], "config") << m.topic;
  }
  EXPECT_EQ(per_component,
            (std::map<std::string, std::size_t>{{"number", 11}, {"select", 3}, {"switch", 2}}));

  struct Case {
    const char* key;
    const char* value;
    const char* outcome;  // a write the simulator logs, or the refusal
  } cases[] = {
      {"ac_linkage_temperature", "26.5", "register 290 written: 280 -> 265"},
      {"stop_temperature", "-5.5", "register 294 written: 220 -> 65481"},
      {"auto_clean_interval", "24", "register 296 written"},
      {"run_mode", "cooling", "register 288 written: 0 -> 1"},
      {"linkage_mode", "forced", "register 9 written"},
      {"season_mode", "winter", "register 10 written"},
      {"group_linkage", "OFF", "register 11 written: 1 -> 0"},
      {"manual_clean_request", "ON", "register 300 written: 0 -> 1"},
      {"ac_linkage_temperature", "99", "99 is not from 10.0 to 40.0"},
      {"ac_linkage_temperature", "26.55", "lies between two steps of 0.1"},
      {"ac_linkage_temperature", "abc", "is not a number"},
      {"ac_linkage_temperature", "", "is not a number"},
      {"run_mode", "heating", "is none of auto, cooling, ventilation, off"},
      {"group_linkage", "on", "is neither ON nor OFF"},
      {"update_time", "1", "setting update_time: no such setting"},
      {"outdoor_temperature", "20", "no such setting"},
  };
  std::size_t answers = 0, writes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
    const std::size_t from = host.err.size();
    watch.publish(kPrefix + "/1/set/" + c.key, c.value);
    ASSERT_TRUE(watch.wait_for([&](const auto& all) {
      std::size_t n = 0;
      for (const auto& m : all) n += m.topic == kResult;
      return n > answers;
    })) << host.err;
    const Json::Value result = parse(watch.payloads(kResult)[answers++]);
    if (std::string(c.outcome).rfind("register ", 0) == 0) {
      ++writes;
      EXPECT_EQ(result["setting"], c.key);
      EXPECT_EQ(result["answered"], true) << watch.payloads(kResult)[answers - 1];
      ASSERT_TRUE(host.wait_for(c.outcome, 5s, from)) << host.err.substr(from);
    } else {
      EXPECT_NE(result["error"].asString().find(c.outcome), std::string::npos)
          << watch.payloads(kResult)[answers - 1];
    }
  }
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;
  std::size_t logged = 0;
  for (auto at = host.err.find(" written: "); at != std::string::npos;
       at = host.err.find(" written: ", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, writes) << "a refused value writes nothing\n" << host.err;
}

}  // namespace

namespace {

// After a clean stop the retained health agrees with the availability: a
// stopped host is never shown "online" to whoever subscribes later.
TEST_F(HostMqtt, HealthGoesOfflineWithACleanStop) {
  MosquittoBroker broker;
  broker.start();
  Child host(DRELK_HOST_PROGRAM, host_args(broker, "--static", {"--no-mqtt-discovery"}, "0.05"));
  ASSERT_TRUE(host.wait_for("round 2 completed", 5s)) << host.err;
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;

  MqttSubscriber later(broker.port());
  const std::string health = kPrefix + "/1/health";
  later.subscribe(health);
  later.subscribe(kAvailability);
  ASSERT_TRUE(later.wait_for(health)) << host.err;
  ASSERT_TRUE(later.wait_for(kAvailability)) << host.err;
  EXPECT_EQ(later.payloads(kAvailability).back(), "offline");
  const Json::Value last = parse(later.payloads(health).back());
  EXPECT_EQ(last["state"], "offline") << later.payloads(health).back();
  EXPECT_FALSE(last["last_seen"].isNull()) << "when it was last seen stays";
}

}  // namespace
