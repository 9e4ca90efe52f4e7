// The host program's backend on a scripted link and virtual time: queueing
// instead of nesting, pauses as timers, failures ending a round, devices
// sharing the line, what each device's listener hears.
#include "link_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  void begin(const host::Request& request, Done done) override {
    const auto slow = latency.find(request.slave);
    if (slow == latency.end() || !loop) return done(answer(request));
    // A slave that takes its time: answered after its latency, or timed
    // out at the request's own timeout when that is shorter.
    const auto timeout = std::chrono::milliseconds(request.timeout_ms ? request.timeout_ms : 1000);
    const bool late = slow->second > timeout;
    loop->after(late ? timeout : slow->second, [this, request, late, done] {
      if (!late) return done(answer(request));
      ++sent;
      slaves.push_back(request.slave);
      requests.push_back(request);
      const auto out = host::Outcome::fail(Failure::timeout, "no reply in time");
      counters_.count(out);
      done(out);
    });
  }
  host::Outcome answer(const host::Request& request) {
    ++sent;
    slaves.push_back(request.slave);
    requests.push_back(request);
    host::Outcome out;
    if (failing.count(sent) || dead.count(request.slave)) {
      out = host::Outcome::fail(Failure::timeout, "no reply within 1000 ms");
    } else {
      out.registers = drelk_test::answer(request, registers);
    }
    counters_.count(out);
    return out;
  }
  bool open() override { return true; }
  std::string describe(int) const override { return "scripted"; }
  Clock::time_point held_until(int slave) const override {
    const auto found = held.find(slave);
    return found == held.end() ? Clock::time_point{} : found->second;
  }

  drelk_test::Registers registers;                   // what the controller holds
  std::set<int> failing;                             // request numbers that time out
  int sent = 0;                                      // requests carried
  std::vector<int> slaves;                           // the slave of each, in order
  std::vector<host::Request> requests;               // as carried, in order
  std::set<int> dead;                                // slaves that never answer
  std::map<int, std::chrono::milliseconds> latency;  // slaves that answer this late
  host::EventLoop* loop = nullptr;                   // runs the late answers
  std::map<int, Clock::time_point> held;             // slaves in their late window, to when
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
    // Left by an exception of the device too.
    struct Level {
      explicit Level(int& d) : depth(++d) {}
      ~Level() { --depth; }
      int& depth;
    } level(depth);
    deepest = std::max(deepest, depth);
    return drelk::process_payload(registers, count);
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

// Probes of 100 ms, shorter than a device's 200 ms pauses (as a 9600-baud
// line's 150 ms are).
host::HealthSettings short_probes() {
  host::HealthSettings health;
  health.probe_timeout = 100ms;
  return health;
}

class Backend : public ::testing::Test {
 protected:
  explicit Backend(double scale = 1.0, host::HealthSettings health = short_probes())
      : line(link, loop), backend(line, loop, scale, health), one(backend, &trace, 1) {}

  // Starts a round and runs the loop until the chain has ended.
  void round() {
    one.host.refresh_status();
    loop.run_until_idle();
  }

  ScriptedLink link;
  host::VirtualTime time;
  host::EventLoop loop{time};
  host::Line line;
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

// A device's own response timeout and turnaround go with each of its
// requests; another device's requests keep the line's (0). The first
// request of each is the probe of a device not heard from yet, with the
// probe's timeout.
TEST_F(Backend, EachRequestCarriesItsDevicesOwnTiming) {
  Served two(backend, &trace, 2);
  backend.time(one.host, 300, 20);
  one.host.refresh_status();
  two.host.refresh_status();
  loop.run_until_idle();
  ASSERT_EQ(one.heard.exchanges.size(), 16u);
  ASSERT_EQ(two.heard.exchanges.size(), 16u);
  const int probe = static_cast<int>(short_probes().probe_timeout.count());
  EXPECT_EQ(one.heard.exchanges.front().request.timeout_ms, probe);
  EXPECT_EQ(two.heard.exchanges.front().request.timeout_ms, probe);
  for (std::size_t i = 1; i < 16; ++i) {
    SCOPED_TRACE("exchange " + std::to_string(i));
    EXPECT_EQ(one.heard.exchanges[i].request.timeout_ms, 300);
    EXPECT_EQ(two.heard.exchanges[i].request.timeout_ms, 0);
  }
  for (const auto& e : one.heard.exchanges) EXPECT_EQ(e.request.turnaround_ms, 20);
  for (const auto& e : two.heard.exchanges) EXPECT_EQ(e.request.turnaround_ms, 0);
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
// slave apart and both together. The first round makes both known: until a
// device is heard from it is only probed in the line's idle time.
TEST_F(Backend, DevicesShareTheLineEachWithItsOwnState) {
  Served two(backend, nullptr, 2);
  two.clock.fail_localtime = true;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    link.slaves.clear();
    const auto start = time.now();
    one.host.refresh_status();
    two.host.refresh_status();
    loop.run_until_idle();
    ASSERT_EQ(link.slaves.size(), 32u);
    if (round == 1) continue;
    EXPECT_EQ(time.now() - start, 2400ms);
    for (std::size_t i = 1; i < link.slaves.size(); ++i) {
      EXPECT_NE(link.slaves[i], link.slaves[i - 1]) << "exchange " << i;
    }
  }
  for (Served* s : {&one, &two}) {
    SCOPED_TRACE("slave " + std::to_string(s->device->slaveAddress_));
    EXPECT_EQ(s->heard.exchanges.size(), 32u);
    EXPECT_EQ(s->heard.idles, 2);
    EXPECT_EQ(s->device->deepest, 1);
    EXPECT_EQ(backend.counters(s->device->slaveAddress_).replies, 32u);
    EXPECT_EQ(backend.health(s->host.device()).total().ok, 32u);
  }
  EXPECT_EQ(one.heard.published, 2);
  EXPECT_TRUE(one.heard.errors.empty());
  EXPECT_EQ(two.heard.published, 0);
  EXPECT_EQ(two.heard.errors.size(), 2u);
  EXPECT_EQ(backend.counters().replies, 64u);
  EXPECT_EQ(backend.counters(3).requests, 0u);
}

// Two units of one controller answer at one slave address: each device's
// counters hold its own exchanges alone, whichever of them the line's
// order makes fail, while the slave's hold both.
TEST_F(Backend, DevicesOnOneSlaveCountTheirOwnExchanges) {
  Served two(backend, nullptr, 1);
  link.failing = {2};  // one device's round ends there, the other's completes
  one.host.refresh_status();
  two.host.refresh_status();
  loop.run_until_idle();
  uint64_t timeouts = 0;
  for (Served* s : {&one, &two}) {
    SCOPED_TRACE(s == &one ? "one" : "two");
    const host::LinkCounters& own = backend.counters(s->host.device());
    const bool failed = s->heard.published == 0;
    EXPECT_EQ(own.requests, s->heard.exchanges.size());
    EXPECT_EQ(own.requests, failed ? s->heard.exchanges.size() : 16u);
    EXPECT_EQ(own.replies, own.requests - (failed ? 1 : 0));
    EXPECT_EQ(own.timeouts, failed ? 1u : 0u);
    timeouts += own.timeouts;
  }
  EXPECT_EQ(timeouts, 1u);
  EXPECT_EQ(backend.counters(1).requests, one.heard.exchanges.size() + two.heard.exchanges.size());
  EXPECT_EQ(backend.counters(1).timeouts, 1u);
  backend.leave(two.host);
  EXPECT_EQ(backend.counters(two.host.device()).requests, 0u);  // served no more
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

namespace {

class HealthBackend : public Backend {
 protected:
  HealthBackend() {
    backend.on_health_changed([this](host::DeviceHost& h, const host::Health& health) {
      changes.emplace_back(&h, health.state());
    });
  }

  std::vector<std::pair<const host::DeviceHost*, host::LinkState>> changes;  // as told
};

// A dead controller beside a live one: its requests are probes; after its
// first, which takes a turn, they are sent only while the live device waits
// out a pause (its next request carried a pause), and it goes offline once,
// after three failed rounds; the live device keeps the line's own timeout.
// Its probes are short and whole in turn; the whole one cannot wait for
// idle time, which the live device's 200 ms pauses never leave, and goes
// as the busy line's one whole probe in five response timeouts.
TEST_F(HealthBackend, DeadDeviceIsProbedOnlyInTheLiveOnesIdleTime) {
  Served dead(backend, nullptr, 2);
  link.dead = {2};
  for (int round = 0; round < 3; ++round) {
    one.host.refresh_status();
    dead.host.refresh_status();
    loop.run_until_idle();
  }
  EXPECT_EQ(one.heard.published, 3);
  const auto& requests = link.requests;
  int probes = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    if (requests[i].slave == 1) {
      EXPECT_EQ(requests[i].timeout_ms, i == 0 ? 100 : 0) << "heard from: the line's timeout";
      continue;
    }
    ++probes;
    EXPECT_EQ(requests[i].timeout_ms, probes % 2 ? 100 : 1000);
    if (probes == 1) continue;  // never asked yet: it takes a turn
    const auto next_live = std::find_if(requests.begin() + static_cast<long>(i), requests.end(),
                                        [](const host::Request& r) { return r.slave == 1; });
    if (next_live != requests.end()) {
      EXPECT_GT(next_live->delay_ms, 0) << "it was pausing";
    }
  }
  EXPECT_EQ(probes, 3);
  const std::vector<std::pair<const host::DeviceHost*, host::LinkState>> told = {
      {&one.host, host::LinkState::online}, {&dead.host, host::LinkState::offline}};
  EXPECT_EQ(changes, told);
  const auto& health = backend.health(dead.host.device());
  EXPECT_EQ(health.total().failed.at("timeout"), 3u);
  EXPECT_EQ(backend.health(one.host.device()).total().ok, 48u);
  EXPECT_EQ(backend.health(one.host.device()).state(), host::LinkState::online);
}

// The first good reply of an offline device brings it back at once: the
// rest of its round is polled with the line's own timeout. Its first probe
// after three failures waits the whole timeout.
TEST_F(HealthBackend, FirstGoodReplyBringsItBack) {
  link.dead = {1};
  for (int round = 0; round < 3; ++round) this->round();
  ASSERT_EQ(backend.health(one.host.device()).state(), host::LinkState::offline);
  link.dead.clear();
  const std::size_t before = link.requests.size();
  this->round();
  EXPECT_EQ(one.heard.published, 1);
  EXPECT_EQ(link.requests[before].timeout_ms, 1000);
  for (std::size_t i = before + 1; i < link.requests.size(); ++i) {
    EXPECT_EQ(link.requests[i].timeout_ms, 0) << "request " << i;
  }
  // Degraded while its failures are among its last 16 exchanges.
  const std::vector<std::pair<const host::DeviceHost*, host::LinkState>> told = {
      {&one.host, host::LinkState::offline},
      {&one.host, host::LinkState::degraded},
      {&one.host, host::LinkState::online}};
  EXPECT_EQ(changes, told);
}

// Devices whose next request is always ready: the line never idles.
class BusyBackend : public Backend {
 protected:
  BusyBackend() : Backend(0.0) {}
};

// A control's write goes ahead of every other device's ready request: it
// waits for the exchange in flight alone.
TEST_F(BusyBackend, ControlWriteWaitsOnlyForTheExchangeInFlight) {
  round();  // heard from: no first contact's turn of its own
  link.requests.clear();
  std::vector<std::unique_ptr<Served>> busy;
  for (int slave = 2; slave <= 6; ++slave) {
    busy.push_back(std::make_unique<Served>(backend, nullptr, slave));
  }
  // Exchanges ended, as the loop hears them (the link's own list is the
  // line thread's until the loop is idle).
  const auto ended = [&busy] {
    std::size_t n = 0;
    for (const auto& b : busy) n += b->heard.exchanges.size();
    return n;
  };
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "put first" : "taking turns");
    const std::size_t base = ended();
    for (auto& b : busy) b->host.refresh_status();
    while (ended() - base < 20) loop.run_one();
    const std::size_t issued = ended() - base;
    backend.put_first(one.host.device(), first);
    const uint16_t words[] = {290, 265};  // set the temperature to 26.5 °C
    unsigned char out[16];
    int out_len = 0;
    one.host.io_control(206, words, sizeof words, out, sizeof out, out_len);
    loop.run_until_idle();
    backend.put_first(one.host.device(), false);
    const auto write =
        std::find_if(link.requests.begin() + static_cast<long>(issued), link.requests.end(),
                     [](const host::Request& r) { return r.kind == host::Request::WriteSingle; });
    ASSERT_NE(write, link.requests.end());
    const auto behind = write - link.requests.begin() - static_cast<long>(issued);
    if (first) {
      EXPECT_LE(behind, 1) << "only the exchange on the line goes before it";
    } else {
      EXPECT_GE(behind, 2) << "taking turns, others go before it";
    }
    link.requests.clear();
    link.slaves.clear();
  }
}

// A cancelled chain ends after the exchange on the line, wherever the
// round stands (on the line, in a pause, ready): nothing more is carried,
// its listener hears idle once, and the next round starts anew and
// completes.
TEST_F(Backend, CancelEndsTheChainAfterTheExchangeOnTheLine) {
  for (std::size_t at = 1; at < 16; ++at) {
    SCOPED_TRACE("cancelled after exchange " + std::to_string(at));
    link.requests.clear();
    const int idles = one.heard.idles;
    const int published = one.heard.published;
    const std::size_t before = one.heard.exchanges.size();
    one.host.refresh_status();
    while (one.heard.exchanges.size() - before < at) ASSERT_TRUE(loop.run_one());
    backend.cancel(one.host.device());
    loop.run_until_idle();
    EXPECT_LE(link.requests.size(), at + 1);
    EXPECT_EQ(one.heard.idles, idles + 1);
    // The round's last exchange may have been the one on the line.
    const int whole = link.requests.size() == 16 ? 1 : 0;
    EXPECT_EQ(one.heard.published, published + whole);
    EXPECT_FALSE(backend.busy(one.host.device()));
    round();
    EXPECT_EQ(one.heard.published, published + whole + 1);
  }
}

}  // namespace

namespace {

class SlowBackend : public HealthBackend {
 protected:
  SlowBackend() { link.loop = &loop; }

  // Runs rounds of each of `live` back to back until `until` on the
  // loop's clock, starting one whenever its chain has ended.
  void poll_until(const std::vector<Served*>& live, host::EventLoop::Clock::time_point until) {
    while (time.now() < until) {
      for (Served* s : live) {
        if (!backend.busy(s->host.device())) s->host.refresh_status();
      }
      if (!loop.run_one()) break;
    }
  }
};

// A controller that takes its time, well inside the response timeout, is
// polled from its first or second round on: its first probe is short, the
// next waits the whole timeout, and once heard it is polled with the line's.
TEST_F(SlowBackend, SlowControllerIsPolledFromItsSecondRound) {
  for (const auto latency : {150ms, 500ms, 900ms}) {
    SCOPED_TRACE("answering in " + std::to_string(latency.count()) + " ms");
    Served slow(backend, nullptr, 7);
    link.latency[7] = latency;
    std::vector<int> published;
    for (int round = 1; round <= 5; ++round) {
      const int before = slow.heard.published;
      slow.host.refresh_status();
      loop.run_until_idle();
      if (slow.heard.published > before) published.push_back(round);
    }
    EXPECT_EQ(published, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(backend.health(slow.host.device()).state(), host::LinkState::online);
    backend.leave(slow.host);
  }
}

// A slow controller heard before comes back at the first probe after an
// outage, short or whole: what its replies showed sets its short probe.
TEST_F(SlowBackend, SlowControllerIsBackAtItsFirstProbeAfterAnOutage) {
  link.latency[1] = 300ms;
  for (int round = 0; round < 3; ++round) this->round();
  ASSERT_EQ(one.heard.published, 2);
  link.dead = {1};
  for (int round = 0; round < 4; ++round) this->round();
  ASSERT_EQ(backend.health(one.host.device()).state(), host::LinkState::offline);
  ASSERT_FALSE(backend.health(one.host.device()).full_probe_due());
  const std::size_t before = link.requests.size();
  link.dead.clear();
  this->round();
  EXPECT_EQ(one.heard.published, 3);
  EXPECT_GE(link.requests[before].timeout_ms, 300) << "its short probe covers its latency";
  EXPECT_LT(link.requests[before].timeout_ms, 1000);
}

// A slow controller never heard from, beside live ones that leave the line
// no idle time: its whole probe still goes, one in five response
// timeouts of the line at most, and it is polled from then on.
TEST_F(SlowBackend, SlowControllerBesideABusyLineIsHeardInTheEnd) {
  Served other(backend, nullptr, 3);
  Served slow(backend, nullptr, 7);
  link.latency[7] = 500ms;
  const auto start = time.now();
  slow.host.refresh_status();
  while (time.now() < start + 60s && slow.heard.published < 2) {
    if (!backend.busy(slow.host.device())) slow.host.refresh_status();
    poll_until({&one, &other}, time.now() + 100ms);
  }
  EXPECT_GE(slow.heard.published, 2);
  EXPECT_EQ(backend.health(slow.host.device()).state(), host::LinkState::online);
  int whole = 0, probes = 0;
  for (const auto& r : link.requests) {
    if (r.slave != 7 || r.timeout_ms == 0) continue;
    ++probes;
    whole += r.timeout_ms == 1000;
  }
  EXPECT_EQ(whole, 1) << probes << " probes";
}

// A slave in its late window is not asked until it is over; the other
// devices take the line meanwhile, and its request goes when it ends.
TEST_F(SlowBackend, AHeldSlaveWaitsAndTheOthersGoMeanwhile) {
  Served held(backend, nullptr, 2);
  const auto start = time.now();
  link.held[2] = start + 1s;
  one.host.refresh_status();
  held.host.refresh_status();
  loop.run_until_idle();
  EXPECT_EQ(one.heard.published, 1);
  EXPECT_EQ(held.heard.published, 1);
  const auto first_of_two = std::find(link.slaves.begin(), link.slaves.end(), 2);
  ASSERT_NE(first_of_two, link.slaves.end());
  EXPECT_GE(first_of_two - link.slaves.begin(), 5) << "slave 1 had the line meanwhile";
  EXPECT_EQ(time.now() - start, 3400ms) << "its round began once the window was over";
}

// A line kept busy by two live controllers, their rounds apart, has no
// idle time: an offline one's probe, whole or short, still goes once it
// has waited a second.
TEST_F(SlowBackend, ProbeOfAnOfflineDeviceIsNotStarvedByABusyLine) {
  Served gone(backend, nullptr, 2);
  Served other(backend, nullptr, 3);
  link.dead = {2};
  // Three failed rounds: offline, its next probe waits the whole timeout,
  // which never fits in the live device's 200 ms pauses.
  for (int round = 0; round < 3; ++round) {
    gone.host.refresh_status();
    loop.run_until_idle();
  }
  ASSERT_EQ(backend.health(gone.host.device()).state(), host::LinkState::offline);
  ASSERT_TRUE(backend.health(gone.host.device()).full_probe_due());
  poll_until({&one}, time.now() + 100ms);
  poll_until({&one, &other}, time.now() + 3s);
  link.dead.clear();
  const auto asked = time.now();
  gone.host.refresh_status();
  poll_until({&one, &other}, asked + 6s);
  ASSERT_GE(gone.heard.exchanges.size(), 4u);
  EXPECT_TRUE(gone.heard.exchanges[3].outcome.ok());
  EXPECT_GE(gone.heard.published, 1);
  EXPECT_GE(one.heard.published + other.heard.published, 4);
}

}  // namespace
