// The host program's backend on a scripted link and virtual time: queueing
// instead of nesting, pauses as timers, failures ending a round, devices
// sharing the line, what each device's listener hears.
#include "link_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "alarm_book.h"
#include "device_host.h"
#include "device_listener.h"
#include "drelk.h"
#include "event_loop.h"
#include "fixture.h"
#include "link.h"
#include "system.h"
#include "trace.h"

namespace {

using namespace std::chrono_literals;
using host::Failure;

// Answers from a register map, failing the requests whose numbers (from 1)
// are listed.
class ScriptedLink : public host::Link {
 public:
  host::Outcome transact(const host::Request& request) override {
    ++sent;
    slaves.push_back(request.slave);
    host::Outcome out;
    if (failing.count(sent)) {
      out = host::Outcome::fail(Failure::timeout, "no reply within 1000 ms");
    } else {
      out.registers = drelk_test::answer(request, registers);
    }
    counters_.count(out);
    return out;
  }
  bool open() override { return true; }
  std::string describe(int) const override { return "scripted"; }

  drelk_test::Registers registers;  // what the controller holds
  std::set<int> failing;            // request numbers that time out
  int sent = 0;                     // requests carried
  std::vector<int> slaves;          // the slave of each, in order
};

// What a device's listener heard.
struct Heard : host::DeviceListener {
  void exchange_done(const host::Exchange& e) override { exchanges.push_back(e); }
  void idle() override { ++idles; }
  void round_published() override { ++published; }
  void device_error(const std::string& what) override { errors.push_back(what); }
  void alarm_changed(const host::BoolAlarm& a) override { alarms.push_back(a); }

  std::vector<host::Exchange> exchanges;  // in the order they ended
  int idles = 0;                          // chains ended
  int published = 0;                      // rounds published
  std::vector<std::string> errors;        // the device's exceptions
  std::vector<host::BoolAlarm> alarms;    // alarm changes
};

// A drelk that notes how deeply replies nest.
class DepthDrelk : public drelk {
 public:
  int process_payload(SPModbus::tab_type registers, unsigned count) override {
    ++depth;
    deepest = std::max(deepest, depth);
    const int ret = drelk::process_payload(registers, count);
    --depth;
    return ret;
  }
  int depth = 0;
  int deepest = 0;
};

// One device the backend serves, with its own clock and listener.
struct Served {
  Served(host::LinkBackend& backend, host::Trace* trace, int slave)
      : device(new DepthDrelk()), host(device, backend, trace) {
    device->set_system(&clock);
    device->slaveAddress_ = slave;
    host.set_listener(&heard);
    backend.serve(host);
  }

  host::FakeSystem clock;
  Heard heard;
  DepthDrelk* device;
  host::DeviceHost host;
};

class Backend : public ::testing::Test {
 protected:
  explicit Backend(double scale = 1.0) : backend(link, loop, scale), one(backend, &trace, 1) {}

  // Starts a round and runs the loop until the chain has ended.
  void round() {
    one.host.refresh_status();
    loop.run_until_idle();
  }

  ScriptedLink link;
  host::VirtualTime time;
  host::EventLoop loop{time};
  host::Trace trace;
  host::LinkBackend backend;
  Served one;
};

// A round runs its 16 exchanges one after another from the loop: no reply
// is handled inside another, the twelve 200 ms pauses pass as loop time, and
// the device's listener hears each exchange, the published round and the
// end of the chain once.
TEST_F(Backend, RoundRunsFromTheLoopWithoutNesting) {
  const auto start = time.now();
  round();
  EXPECT_EQ(link.sent, 16);
  EXPECT_EQ(one.device->deepest, 1);
  EXPECT_EQ(one.heard.published, 1);
  EXPECT_EQ(one.heard.idles, 1);
  EXPECT_EQ(time.now() - start, 2400ms);
  ASSERT_EQ(one.heard.exchanges.size(), 16u);
  int paused = 0;
  for (const auto& e : one.heard.exchanges) paused += e.request.delay_ms == 200;
  EXPECT_EQ(paused, 12);
  EXPECT_FALSE(backend.busy(one.host.device()));
  EXPECT_EQ(backend.counters().replies, 16u);
}

// A failed exchange reaches the device as on_error with its cause; the
// chain stops with nothing published, and the next round completes.
TEST_F(Backend, FailedExchangeEndsTheRound) {
  link.failing = {5};
  round();
  EXPECT_EQ(link.sent, 5);
  EXPECT_EQ(one.heard.published, 0);
  EXPECT_EQ(one.heard.idles, 1);
  ASSERT_EQ(one.heard.exchanges.size(), 5u);
  EXPECT_EQ(one.heard.exchanges.back().outcome.failure, Failure::timeout);
  const auto entries = trace.entries();
  auto errors = std::count_if(entries.begin(), entries.end(), [](auto& e) {
    return e.isMember("call") && e["call"].asString() == "on_error";
  });
  EXPECT_EQ(errors, 1);
  const auto& last = entries.back();
  EXPECT_EQ(last["call"].asString(), "on_error");
  EXPECT_EQ(last["what"].asString(), "read (291, 1): no reply within 1000 ms");
  round();
  EXPECT_EQ(one.heard.published, 1);
}

// An exception of the device while it handles a reply is caught and told to
// its listener; the loop goes on.
TEST_F(Backend, DeviceExceptionIsTold) {
  one.clock.fail_localtime = true;
  round();
  EXPECT_EQ(one.heard.errors,
            std::vector<std::string>{"could not convert calendar time to local time"});
  EXPECT_EQ(one.heard.published, 0);
  one.clock.fail_localtime = false;
  round();
  EXPECT_EQ(one.heard.published, 1);
  EXPECT_EQ(one.heard.errors.size(), 1u);
}

// Two devices on one line: their exchanges take turns, each device's pause
// holds that device alone (the two rounds take the time of one), and each
// hears only of its own exchanges, failures and rounds; the line counts each
// slave apart and both together.
TEST_F(Backend, DevicesShareTheLineEachWithItsOwnState) {
  Served two(backend, nullptr, 2);
  two.clock.fail_localtime = true;
  const auto start = time.now();
  one.host.refresh_status();
  two.host.refresh_status();
  loop.run_until_idle();
  EXPECT_EQ(time.now() - start, 2400ms);
  ASSERT_EQ(link.slaves.size(), 32u);
  for (std::size_t i = 1; i < link.slaves.size(); ++i) {
    EXPECT_NE(link.slaves[i], link.slaves[i - 1]) << "exchange " << i;
  }
  for (const Served* s : {&one, &two}) {
    SCOPED_TRACE("slave " + std::to_string(s->device->slaveAddress_));
    EXPECT_EQ(s->heard.exchanges.size(), 16u);
    EXPECT_EQ(s->heard.idles, 1);
    EXPECT_EQ(s->device->deepest, 1);
    EXPECT_EQ(backend.counters(s->device->slaveAddress_).replies, 16u);
  }
  EXPECT_EQ(one.heard.published, 1);
  EXPECT_TRUE(one.heard.errors.empty());
  EXPECT_EQ(two.heard.published, 0);
  EXPECT_EQ(two.heard.errors.size(), 1u);
  EXPECT_EQ(backend.counters().replies, 32u);
  EXPECT_EQ(backend.counters(3).requests, 0u);
}

// Boolean alarms count as changed when first raised and on every change of
// state; the batched check reports whether any changed since the last one.
TEST(AlarmBook, ChangesFeedTheBatchedCheck) {
  Heard heard;
  host::AlarmBook book(heard);
  struct Step {
    bool active;
    bool changed;
  } steps[] = {{false, false}, {true, true}, {true, false}, {false, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "active " << s.active);
    const std::size_t before = heard.alarms.size();
    book.threshold_bool(
        {1, "12080027005", "12080027005", "外部急停故障", "外部急停故障", s.active, 1});
    EXPECT_EQ(book.batch_check({}), s.changed);
    EXPECT_EQ(heard.alarms.size() - before, s.changed ? 1u : 0u);
  }
}

class ScaledBackend : public Backend {
 protected:
  ScaledBackend() : Backend(0.25) {}
};

// The delay scale shortens every pause alike.
TEST_F(ScaledBackend, PausesAreScaled) {
  const auto start = time.now();
  round();
  EXPECT_EQ(time.now() - start, 600ms);
  EXPECT_EQ(one.heard.published, 1);
}

}  // namespace
