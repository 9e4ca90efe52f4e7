// The MQTT client against a real broker: a mosquitto of the test's own on
// the loopback, watched through a subscriber of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client.h"
#include "dropping_broker.h"
#include "mosquitto_broker.h"
#include "mqtt_options.h"
#include "mqtt_subscriber.h"
#include "require_mosquitto.h"
#include "workdir.h"

namespace {

using namespace std::chrono_literals;
using drelk_mqtt::Client;
using drelk_mqtt::ClientSettings;
using drelk_mqtt::ControlRequest;
using drelk_mqtt::Counters;
using drelk_mqtt::Kind;
using drelk_mqtt::MqttOptions;
using drelk_test::MosquittoBroker;
using drelk_test::MqttSubscriber;

const char* const kSecret = "Zq81-not-for-logs";

// Lines a client logs, for the test to wait on.
class LogLines {
 public:
  Client::Log sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  // Waits for a line holding `part`, counting from line `from`.
  bool wait_for(const std::string& part, std::size_t from = 0,
                std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // All lines, one per line, for a failure's message.
  std::string text() {
    std::string joined;
    for (const auto& line : all()) joined += line + "\n";
    return joined;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Control requests as the device's thread would take them over.
class Requests {
 public:
  Client::ControlHandler handler() {
    return [this](const ControlRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      taken_.push_back(r);
      changed_.notify_all();
      return std::string();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return taken_.size() >= count; });
  }
  std::vector<ControlRequest> taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ControlRequest> taken_;
};

class MqttBroker : public ::testing::Test {
 protected:
  void SetUp() override { drelk_test::require_mosquitto(); }

  // The settings of device `id` on `broker`, with short waits for a test.
  static ClientSettings settings(const MosquittoBroker& broker, unsigned id,
                                 MqttOptions options = {}) {
    return settings(broker.url(), id, std::move(options));
  }
  static ClientSettings settings(const std::string& url, unsigned id, MqttOptions options = {}) {
    options.url = url;
    const std::vector<drelk_mqtt::DiscoveryMember> members = {
        {"outdoor_temperature", "°C", "temperature", drelk_mqtt::MemberKind::numeric, "", "", "",
         false},
        {"water_shortage_fault", "", "", drelk_mqtt::MemberKind::alarm, "告警", "正常", "", false}};
    ClientSettings s = drelk_mqtt::client_settings(options, "testhost", id, members, nullptr);
    s.backoff = {20ms, 200ms};
    s.keepalive = 5s;
    return s;
  }
};

TEST_F(MqttBroker, RetainedStateAndDiscoveryReachALateSubscriberAndACleanEndSaysOffline) {
  MosquittoBroker broker;
  broker.start();
  LogLines log;
  auto client = std::make_unique<Client>(settings(broker, 3), log.sink());
  const auto topics = client->topics();
  client->set_available(true);
  client->publish_state(R"({"round": 1})");
  client->publish_state(R"({"round": 2})");
  ASSERT_TRUE(client->wait_until_sent(5s));
  EXPECT_TRUE(client->counters().connected);
  EXPECT_TRUE(log.wait_for("mqtt: connected to 127.0.0.1:"));

  MqttSubscriber late(broker.port());
  late.subscribe(topics.state);
  late.subscribe(topics.availability);
  late.subscribe("homeassistant/#");
  ASSERT_TRUE(late.wait_for([](const std::vector<MqttSubscriber::Received>& r) {
    return r.size() >= 2 + 2 + 4;  // state, availability, the members' and the health's configs
  })) << broker.output();
  EXPECT_EQ(late.payloads(topics.state), std::vector<std::string>{R"({"round": 2})"});
  EXPECT_EQ(late.payloads(topics.availability), std::vector<std::string>{"online"});
  std::size_t configs = 0;
  for (const auto& r : late.received()) {
    EXPECT_TRUE(r.retain) << r.topic;
    if (r.topic.rfind("homeassistant/", 0) == 0) ++configs;
  }
  EXPECT_EQ(configs, 2u + 4u);

  client->end();
  EXPECT_FALSE(client->counters().connected);
  ASSERT_TRUE(late.wait_for(topics.availability, "offline")) << broker.output();
}

// Home Assistant that starts afresh holds nothing it was told: its "online"
// on its status topic brings the discovery again (its "offline" does not);
// so does every new session: a broker restarted with nothing retained has
// it again.
TEST_F(MqttBroker, DiscoveryGoesAgainWhenHomeAssistantOrTheBrokerComesBack) {
  MosquittoBroker broker;
  broker.start();
  LogLines log;
  Client client(settings(broker, 3), log.sink());
  ASSERT_TRUE(client.wait_until_sent(5s));
  const auto configs_in = [](const std::vector<MqttSubscriber::Received>& all) {
    return std::count_if(all.begin(), all.end(), [](const MqttSubscriber::Received& r) {
      return r.topic.rfind("homeassistant/sensor/", 0) == 0 ||
             r.topic.rfind("homeassistant/binary_sensor/", 0) == 0;
    });
  };
  constexpr long kConfigs = 2 + 4;  // the two members and the health's four
  MqttSubscriber ha(broker.port());
  ha.subscribe("homeassistant/#");
  ASSERT_TRUE(ha.wait_for([&](const auto& all) { return configs_in(all) >= kConfigs; }));
  ha.publish("homeassistant/status", "offline");
  ha.publish("homeassistant/status", "online");
  ASSERT_TRUE(ha.wait_for([&](const auto& all) { return configs_in(all) >= 2 * kConfigs; }))
      << broker.output();
  ASSERT_TRUE(client.wait_until_sent(5s));
  ha.publish("homeassistant/status", "offline");
  ha.publish("homeassistant/status", "online");
  ASSERT_TRUE(ha.wait_for([&](const auto& all) { return configs_in(all) >= 3 * kConfigs; }));
  EXPECT_EQ(configs_in(ha.received()), 3 * kConfigs) << "one config per member per announcement";

  const std::size_t before = log.all().size();
  broker.crash();
  ASSERT_TRUE(log.wait_for("lost", before));
  broker.start();  // with nothing retained
  ASSERT_TRUE(log.wait_for("mqtt: connected", before)) << log.text();
  MqttSubscriber late(broker.port());
  late.subscribe("homeassistant/+/+/+/config");
  ASSERT_TRUE(late.wait_for([&](const auto& all) { return configs_in(all) >= kConfigs; }))
      << broker.output();
}

// The device process dies without a word: the broker publishes the last
// will, so the device's availability turns "offline".
TEST_F(MqttBroker, LastWillSaysOfflineWhenTheHostDies) {
  MosquittoBroker broker;
  broker.start();
  const ClientSettings s = settings(broker, 5);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Forked before this process starts any thread of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    char ok = '0';
    try {
      Client dying(s, {});
      dying.set_available(true);
      if (dying.wait_until_sent(5s)) ok = '1';
      [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
      ::pause();  // until killed
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char ok = 0;
  const bool told = ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);
  MqttSubscriber watcher(broker.port());
  watcher.subscribe(s.topics.availability);
  const bool online = watcher.wait_for(s.topics.availability, "online");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(told && ok == '1') << broker.output();
  ASSERT_TRUE(online) << broker.output();
  ASSERT_TRUE(watcher.wait_for(s.topics.availability, "offline")) << broker.output();
  EXPECT_EQ(watcher.payloads(s.topics.availability),
            (std::vector<std::string>{"online", "offline"}));
}

// While the broker is away alarms and states queue up to the bound, states
// giving way first; once it is back every alarm arrives, in order.
TEST_F(MqttBroker, AlarmsQueuedWhileTheBrokerIsAwayArriveInOrder) {
  MosquittoBroker broker({"", "", true});
  broker.start();
  MqttOptions options;
  options.queue_limit = 10;
  LogLines log;
  Client client(settings(broker, 2, options), log.sink());
  const auto topics = client.topics();
  ASSERT_TRUE(client.wait_until_sent(5s));
  {
    // A session the broker keeps, with its subscription, across the restart.
    MqttSubscriber keeper(broker.port(), "drelk-test-keeper", false);
    keeper.subscribe(topics.alarm);
    keeper.subscribe(topics.state);
  }
  const std::size_t before = log.all().size();
  broker.stop();
  ASSERT_TRUE(log.wait_for("lost", before)) << broker.output();

  const int alarms = 6, states = 20;
  for (int i = 0; i < states; ++i) {
    client.publish_state("state " + std::to_string(i));
    if (i % 3 == 0 && i / 3 < alarms) client.publish_alarm("alarm " + std::to_string(i / 3));
    EXPECT_LE(client.counters().queued, 10u);
  }
  const auto held = client.counters();
  EXPECT_EQ(held.queued, 10u);
  EXPECT_EQ(held.dropped[static_cast<std::size_t>(Kind::state)], 16u);
  EXPECT_EQ(held.dropped[static_cast<std::size_t>(Kind::alarm)], 0u);
  EXPECT_FALSE(held.connected);

  broker.start();
  ASSERT_TRUE(client.wait_until_sent(10s)) << broker.output();
  MqttSubscriber keeper(broker.port(), "drelk-test-keeper", false);
  std::vector<std::string> expected_alarms;
  for (int i = 0; i < alarms; ++i) expected_alarms.push_back("alarm " + std::to_string(i));
  // The 10 the queue held: the alarms, then the newest states.
  ASSERT_TRUE(keeper.wait_for([&](const std::vector<MqttSubscriber::Received>& r) {
    return r.size() >= 10;
  })) << broker.output();
  EXPECT_EQ(keeper.payloads(topics.alarm), expected_alarms);
  EXPECT_EQ(keeper.payloads(topics.state),
            (std::vector<std::string>{"state 16", "state 17", "state 18", "state 19"}));
  EXPECT_EQ(client.counters().queued, 0u);
}

// Messages handed over but never acknowledged when the broker dies go out
// again once it is back: the last of them is the retained state there.
TEST_F(MqttBroker, MessagesInFlightWhenTheBrokerDiesAreSentAgain) {
  MosquittoBroker broker;
  broker.start();
  LogLines log;
  Client client(settings(broker, 4), log.sink());
  const auto topics = client.topics();
  ASSERT_TRUE(client.wait_until_sent(5s));
  broker.freeze();
  for (int i = 0; i < 5; ++i) client.publish_state("round " + std::to_string(i));
  ASSERT_TRUE(client.wait_until(
      [](const drelk_mqtt::Counters& c) { return c.queued == 0 && c.in_flight == 5; }, 5s));
  const std::size_t before = log.all().size();
  broker.crash();
  ASSERT_TRUE(log.wait_for("lost", before));
  broker.start();  // with nothing retained
  ASSERT_TRUE(client.wait_until_sent(10s)) << broker.output();
  MqttSubscriber late(broker.port());
  late.subscribe(topics.state);
  ASSERT_TRUE(late.wait_for(topics.state)) << broker.output();
  EXPECT_EQ(late.payloads(topics.state), std::vector<std::string>{"round 4"});
}

// Control requests reach the device only when the option asks for them.
TEST_F(MqttBroker, ControlRequestsAreTakenOnlyWithTheOption) {
  MosquittoBroker broker;
  broker.start();
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "--mqtt-control" : "no --mqtt-control");
    MqttOptions options;
    options.control = enabled;
    Requests requests;
    // A device of its own each time: no availability left behind by the other.
    Client client(settings(broker, enabled ? 7 : 6, options), {}, requests.handler());
    const auto topics = client.topics();
    MqttSubscriber peer(broker.port());
    peer.subscribe(topics.availability);
    peer.subscribe(topics.control_result);
    // The client subscribes before it publishes its availability.
    ASSERT_TRUE(peer.wait_for(topics.availability));
    peer.publish(topics.control, R"({"code": 310, "input": "1", "out_len": 8})");
    // A round trip of the client's after the request: a request the broker
    // forwarded would have come first on the same connection.
    client.publish_state("{}");
    ASSERT_TRUE(client.wait_until_sent(5s));
    if (!enabled) {
      EXPECT_TRUE(requests.taken().empty());
      continue;
    }
    ASSERT_TRUE(requests.wait_for(1));
    const ControlRequest r = requests.taken()[0];
    EXPECT_EQ(r.data_id, 7u);
    EXPECT_EQ(r.code, 310);
    EXPECT_EQ(r.input, "1");
    EXPECT_EQ(r.out_len, 8);
    client.publish_result(R"({"code": 310, "result": 1})");
    ASSERT_TRUE(peer.wait_for(topics.control_result, R"({"code": 310, "result": 1})"));
  }
}

// A request that cannot be read is answered with an error; a retained one
// (it would run again at every reconnection) is not carried out.
TEST_F(MqttBroker, BadAndRetainedControlRequestsAreNotCarriedOut) {
  MosquittoBroker broker;
  broker.start();
  MqttOptions options;
  options.control = true;
  const ClientSettings s = settings(broker, 8, options);
  MqttSubscriber peer(broker.port());
  peer.publish(s.topics.control, R"({"code": 801})", true);
  peer.subscribe(s.topics.control_result);
  LogLines log;
  Requests requests;
  Client client(s, log.sink(), requests.handler());
  ASSERT_TRUE(log.wait_for("retained control request"));
  peer.publish(s.topics.control, "code=801");
  ASSERT_TRUE(peer.wait_for(s.topics.control_result)) << broker.output();
  EXPECT_EQ(peer.payloads(s.topics.control_result),
            std::vector<std::string>{R"({"error":"control request: not JSON"})"});
  EXPECT_TRUE(requests.taken().empty());
}

// mqtts: the broker's certificate is checked against the CA given with
// --mqtt-ca; a broker whose certificate another CA signed is refused.
TEST_F(MqttBroker, TlsChecksTheBrokerAgainstTheGivenCa) {
  MosquittoBroker broker({"", "", false, true});
  MosquittoBroker stranger({"", "", false, true});  // only for its CA
  broker.start();
  struct Case {
    const char* name;
    std::string ca;
    const char* outcome;
    bool connected;
  } cases[] = {
      {"the broker's CA", broker.ca_file(), "mqtt: connected to", true},
      {"another CA", stranger.ca_file(), "TLS failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MqttOptions options;
    options.ca_file = c.ca;
    LogLines log;
    Client client(settings(broker, 10, options), log.sink());
    ASSERT_TRUE(log.wait_for(c.outcome)) << log.text() << broker.output();
    EXPECT_EQ(client.counters().connected, c.connected);
  }
}

// The password comes from a file, reaches the broker, and shows in no line
// the client writes, whether the broker takes it or not.
TEST_F(MqttBroker, PasswordFromAFileReachesTheBrokerAndNoOutput) {
  MosquittoBroker broker({"drelk", kSecret, false});
  broker.start();
  drelk_test::ScopedWorkDir dir;
  struct Case {
    const char* name;
    std::string file;
    const char* outcome;
  } cases[] = {
      {"the right password", std::string(kSecret) + "\n", "mqtt: connected to"},
      {"a wrong password", std::string(kSecret) + "-wrong\n", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drelk_test::write_file("etc/password", c.file);
    MqttOptions options;
    options.user = "drelk";
    options.password_file = "etc/password";
    LogLines log;
    Client client(settings(broker, 9, options), log.sink());
    ASSERT_TRUE(log.wait_for(c.outcome)) << log.text() << broker.output();
    client.end();
    EXPECT_EQ(drelk_mqtt::summary(client.counters()).find(kSecret), std::string::npos);
    for (const auto& line : log.all()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

// Every line about a lost session, for the tests of its cause.
std::vector<std::string> losses(LogLines& log) {
  std::vector<std::string> lost;
  for (const auto& line : log.all()) {
    if (line.find(" lost (") != std::string::npos) lost.push_back(line);
  }
  return lost;
}

// A broker that accepts and drops every session, again and again: each
// loss told with its cause, the waits grow to their cap, and what the lost
// sessions held does not pile up in flight.
TEST_F(MqttBroker, ABrokerThatDropsEverySessionIsTriedLessAndLessOften) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> farewell;
    const char* cause;
  } cases[] = {
      {"half a PUBLISH", {0x30, 0x0a, 0x00}, "the broker closed the connection within a packet"},
      {"nothing more", {}, "the connection was lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drelk_test::DroppingBroker broker(c.farewell);
    MqttOptions options;
    options.queue_limit = 5;
    LogLines log;
    Client client(settings(broker.url(), 12, options), log.sink());
    for (int i = 0; i < 5; ++i) client.publish_state("round " + std::to_string(i));
    ASSERT_TRUE(log.wait_for("trying again in 200 ms", 0, 10s)) << log.text();
    const Counters counters = client.counters();
    // The 5 queued and, at most, the session's own: 2 discovery configs and
    // the availability.
    EXPECT_LE(counters.queued + counters.in_flight, 5u + 3u) << drelk_mqtt::summary(counters);
    EXPECT_EQ(counters.sent, 0u);
    const auto lost = losses(log);
    ASSERT_GE(lost.size(), 5u) << log.text();
    for (const auto& line : lost) EXPECT_NE(line.find(c.cause), std::string::npos) << line;
    EXPECT_NE(lost.back().find("times in a row"), std::string::npos) << lost.back();
    EXPECT_GE(broker.answered(), 5u);
  }
}

// Two clients with one client ID (two hosts of the same name and data
// IDs) take the session from each other; the broker (mosquitto 2.0) closes
// the old connection without a reason. Told as a likely takeover, naming
// the client ID, and the waits grow to their cap instead of flapping.
TEST_F(MqttBroker, ASessionTakenOverAgainAndAgainIsToldAndBacksOff) {
  MosquittoBroker broker;
  broker.start();
  LogLines log;
  Client first(settings(broker, 13), log.sink());
  ASSERT_TRUE(first.wait_until_sent(5s)) << broker.output();
  Client second(settings(broker, 13), log.sink());
  ASSERT_TRUE(log.wait_for("trying again in 200 ms", 0, 10s)) << log.text();
  second.end();
  first.end();
  const auto lost = losses(log);
  const auto capped = std::find_if(lost.begin(), lost.end(), [](const std::string& line) {
    return line.find("trying again in 200 ms") != std::string::npos;
  });
  ASSERT_NE(capped, lost.end()) << log.text();
  EXPECT_NE(capped->find("times in a row soon after it was accepted: another client with the "
                         "client ID drelk-testhost-13 may be taking the session over"),
            std::string::npos)
      << *capped;
}

// After a TLS verification failure every further attempt checks the
// certificate again and fails the same way, told once: with the CA given
// and with the system's, neither of which signed the broker's.
TEST_F(MqttBroker, AttemptsAfterATlsFailureFailTheSameWay) {
  MosquittoBroker broker({"", "", false, true});
  MosquittoBroker stranger({"", "", false, true});  // only for its CA
  broker.start();
  for (const std::string& ca : {stranger.ca_file(), std::string()}) {
    SCOPED_TRACE(ca.empty() ? "the system's CAs" : "another CA");
    MqttOptions options;
    options.ca_file = ca;
    LogLines log;
    Client client(settings(broker, 14, options), log.sink());
    ASSERT_TRUE(client.wait_until([](const Counters& c) { return c.attempts >= 4; }, 10s))
        << log.text();
    client.end();
    const auto lines = log.all();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("(TLS failed: "), std::string::npos) << lines[0];
    EXPECT_EQ(client.counters().connections, 0u);
  }
}

}  // namespace
