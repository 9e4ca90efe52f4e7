// The MQTT output's control requests against a broker of the test's own:
// requests wait, bounded, until the device's queue answers them.
#include "mqtt_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "pending_controls.h"
#include "require_mosquitto.h"

namespace {

using namespace std::chrono_literals;
using drelk_host::ControlCommand;
using drelk_host::ControlOutcome;
using drelk_test::MosquittoBroker;
using drelk_test::MqttSubscriber;

const std::string kControl = "site/1/control";
const std::string kResult = "site/1/control/result";

// Results among `all` the peer received.
std::size_t results_in(const std::vector<MqttSubscriber::Received>& all) {
  std::size_t n = 0;
  for (const auto& m : all) n += m.topic == kResult;
  return n;
}

// A device's control queue that answers only when the test says so, as a
// device busy with its rounds would.
class HeldControls : public drelk_host::ControlQueue {
 public:
  struct Held {
    ControlCommand command;
    std::function<void(const ControlOutcome&)> done;
  };
  void queue(unsigned, ControlCommand command,
             std::function<void(const ControlOutcome&)> done) override {
    held.push_back({std::move(command), std::move(done)});
  }
  std::vector<Held> held;  // in the order queued
};

class MqttOutputControls : public drelk_test::DeviceTest {
 protected:
  void SetUp() override { drelk_test::require_mosquitto(); }

  static drelk_host::MqttSetup setup(const MosquittoBroker& broker) {
    drelk_host::MqttSetup s;
    s.options.url = broker.url();
    s.options.prefix = "site";
    s.options.control = true;
    s.options.discovery = false;
    s.site = "testsite";
    return s;
  }
  static std::string request(int code, const std::string& input) {
    return "{\"code\": " + std::to_string(code) + ", \"input\": \"" + input + "\"}";
  }
};

// Past the bound in number or in bytes a request is answered at once with
// why; the ones taken wait for the device, and an answer makes room again.
TEST_F(MqttOutputControls, RequestsPastTheBoundAreAnsweredAtOnce) {
  struct Case {
    const char* name;
    std::string input;
    int sent;
    int taken;
    const char* refusal;
  } cases[] = {
      {"many small ones", "x", 20, int(drelk_mqtt::kMaxPendingControls),
       "control request refused: 16 requests are waiting"},
      {"a few of 60000 bytes", std::string(60000, 'x'), 6, 4,
       "control request refused: the waiting requests would hold more than 262144 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber peer(broker.port());
    peer.subscribe(kResult);
    peer.subscribe("site/1/availability");
    HeldControls controls;
    drelk_host::MqttOutput output(setup(broker));
    output.add_device(1, host, controls);
    // The output subscribes before it publishes the availability.
    ASSERT_TRUE(peer.wait_for("site/1/availability")) << broker.output();

    for (int code = 0; code < c.sent; ++code) peer.publish(kControl, request(code, c.input));
    const auto refused = static_cast<std::size_t>(c.sent - c.taken);
    ASSERT_TRUE(peer.wait_for([&](const auto& all) { return results_in(all) >= refused; }))
        << broker.output();
    const auto results = peer.payloads(kResult);
    ASSERT_EQ(results.size(), refused);
    for (std::size_t i = 0; i < refused; ++i) {
      EXPECT_EQ(results[i], "{\"code\":" + std::to_string(c.taken + int(i)) + ",\"error\":\"" +
                                c.refusal + "\"}");
    }
    output.tick(std::chrono::steady_clock::now());
    ASSERT_EQ(controls.held.size(), static_cast<std::size_t>(c.taken));
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(controls.held[i].command.code, i);

    // One answered: its result goes out, and room is made for one request
    // exactly (the one after it is refused again, and shows the first has
    // been seen: requests arrive in order).
    ControlOutcome outcome;
    outcome.ret = 1;
    controls.held[0].done(outcome);
    peer.publish(kControl, request(100, c.input));
    peer.publish(kControl, request(101, c.input));
    ASSERT_TRUE(peer.wait_for([&](const auto& all) { return results_in(all) >= refused + 2; }))
        << broker.output();
    const auto later = peer.payloads(kResult);
    EXPECT_EQ(later[refused],
              R"({"answered":false,"code":0,"result":"returned 1, 0 bytes","ret":1})");
    EXPECT_EQ(later[refused + 1], std::string("{\"code\":101,\"error\":\"") + c.refusal + "\"}");
    output.tick(std::chrono::steady_clock::now());
    ASSERT_EQ(controls.held.size(), static_cast<std::size_t>(c.taken) + 1);
    EXPECT_EQ(controls.held.back().command.code, 100);
    output.end();
  }
}

}  // namespace

namespace {

// A health goes out at once when the device's state changes, and otherwise
// at most every ten seconds: its counters move every round.
TEST(MqttOutputHealth, PublishedOnAChangeOfStateOrTenSecondsOn) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  Json::Value online(Json::objectValue), degraded(Json::objectValue);
  online["state"] = "online";
  degraded["state"] = "degraded";
  struct Case {
    const char* name;
    Json::Value last;                       // as last told; null: none yet
    std::optional<Clock::time_point> sent;  // when one was last published
    Json::Value health;
    Clock::time_point now;
    bool due;
  } cases[] = {
      {"the first", Json::Value(), std::nullopt, online, t0, true},
      {"the same state a round later", online, t0, online, t0 + 1s, false},
      {"the same state 9 s later", online, t0, online, t0 + 9s, false},
      {"the same state 10 s later", online, t0, online, t0 + 10s, true},
      {"another state at once", online, t0, degraded, t0, true},
      {"after the end's reset", Json::Value(), t0, online, t0 + 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drelk_host::health_due(c.last, c.health, c.sent, c.now), c.due);
  }
}

}  // namespace
