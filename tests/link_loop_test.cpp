// The host program's event loop and its line: timers, watched descriptors,
// and exchanges carried while the loop goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "event_loop.h"
#include "line.h"
#include "link.h"
#include "requests.h"
#include "wakeup.h"

namespace {

using namespace std::chrono_literals;
using drelk_test::read;

// A link that holds its exchange until the test lets it go, as a real line
// holds one until the reply comes; at the end of a run it lets it go itself.
class HeldLink : public host::Link {
 public:
  void begin(const host::Request&, Done done) override { held_ = std::move(done); }
  void settle() override {
    if (held_) let_go();
  }
  bool open() override { return true; }
  std::string describe(int) const override { return "held"; }

  void let_go() {
    host::Outcome out;
    out.registers = {42};
    counters_.count(out);
    const Done done = std::move(held_);
    held_ = nullptr;
    done(out);
  }

 private:
  Done held_;  // what gets the exchange's outcome
};

// A link that refuses every request at once, inside begin().
class RefusingLink : public host::Link {
 public:
  void begin(const host::Request&, Done done) override {
    done(host::Outcome::fail(host::Failure::invalid, "refused"));
  }
  bool open() override { return true; }
  std::string describe(int) const override { return "refusing"; }
};

// The loop stops after the task that runs; what is queued stays queued.
TEST(EventLoop, StopsAfterTheRunningTask) {
  host::VirtualTime time;
  host::EventLoop s(time);
  std::vector<int> ran;
  s.after(10ms, [&] { ran.push_back(2); });
  s.after(0ms, [&] {
    ran.push_back(1);
    s.stop();
  });
  s.after(0ms, [&] { ran.push_back(3); });
  s.run_until_idle();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_FALSE(s.idle());
}

// Running until a condition holds stops as soon as it does, with later
// tasks left for later.
TEST(EventLoop, RunsUntilTheConditionHolds) {
  host::VirtualTime time;
  host::EventLoop loop(time);
  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) loop.after(i * 10ms, [&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(loop.run_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(time.now().time_since_epoch(), 20ms);
  EXPECT_FALSE(loop.run_until([] { return false; }));  // nothing left to wait for
  EXPECT_EQ(ran.size(), 3u);
}

// A watched descriptor that is readable runs its task, before virtual time
// moves on to the next timer; once unwatched it runs nothing, and the loop
// with nothing queued or watched is idle.
TEST(EventLoop, WatchedDescriptorRunsItsTask) {
  host::VirtualTime time;
  host::EventLoop loop(time);
  host::Wakeup wakeup;
  std::vector<std::string> ran;
  loop.after(10ms, [&] { ran.push_back("timer"); });
  loop.watch(wakeup.fd(), [&] {
    wakeup.drain();
    ran.push_back("descriptor at " + std::to_string(time.now().time_since_epoch() / 1ms));
    loop.unwatch(wakeup.fd());
  });
  wakeup.notify();
  loop.run_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"descriptor at 0", "timer"}));
  EXPECT_TRUE(loop.idle());
}

// A line on a held link, in virtual time.
struct HeldLine : ::testing::Test {
  HeldLink link;
  host::VirtualTime time;
  host::EventLoop loop{time};
  host::Line line{link, loop};
};

// While an exchange is on the line the loop goes on: a task due meanwhile
// runs, and here it is what lets the exchange end.
TEST_F(HeldLine, LoopRunsWhileAnExchangeIsOnTheLine) {
  std::vector<host::Exchange> done;
  line.carry(read(0, 1), [&](host::Exchange e) { done.push_back(std::move(e)); });
  EXPECT_TRUE(line.busy());
  bool ran = false;
  loop.after(5ms, [&] {
    ran = true;
    link.let_go();
  });
  ASSERT_TRUE(loop.run_until([&] { return !done.empty(); }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(line.busy());
  EXPECT_EQ(done[0].outcome.registers, std::vector<uint16_t>{42});
  EXPECT_EQ(line.counters().replies, 1u);
  EXPECT_EQ(line.counters(1).replies, 1u);
  EXPECT_TRUE(loop.idle());
}

// An exchange the link ends at once is still handed on after carry() has
// returned, as a task of the loop: the caller never sees its reply nest.
TEST(Line, AnExchangeEndedAtOnceIsHandedOnLater) {
  RefusingLink link;
  host::VirtualTime time;
  host::EventLoop loop(time);
  host::Line line(link, loop);
  int done = 0;
  line.carry(read(0, 1), [&](host::Exchange e) {
    EXPECT_EQ(e.outcome.failure, host::Failure::invalid);
    ++done;
  });
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(line.busy());
  loop.run_until_idle();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(line.busy());
}

// At the end of a run the exchange on the line is driven to its end and
// handed on without the loop.
TEST_F(HeldLine, FinishHandsOnTheExchangeOnTheLine) {
  int done = 0;
  line.carry(read(0, 1), [&](host::Exchange) { ++done; });
  loop.stop();
  line.finish();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(line.busy());
  EXPECT_TRUE(loop.idle());
  line.finish();  // nothing on the line: nothing to wait for
  EXPECT_EQ(done, 1);
}

// A queued task can be cancelled; a watched descriptor can be waited for
// to be writable.
TEST(EventLoop, CancelledTasksDoNotRunAndWritableIsWaitedFor) {
  host::VirtualTime time;
  host::EventLoop loop(time);
  std::vector<int> ran;
  const auto first = loop.after(10ms, [&] { ran.push_back(1); });
  loop.after(20ms, [&] { ran.push_back(2); });
  loop.cancel(first);
  loop.cancel(first);   // already dropped: nothing
  host::Wakeup wakeup;  // an eventfd is writable at once
  loop.watch(
      wakeup.fd(),
      [&] {
        ran.push_back(0);
        loop.unwatch(wakeup.fd());
      },
      POLLOUT);
  loop.run_until_idle();
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
  EXPECT_EQ(time.now().time_since_epoch(), 20ms);
}

// With a descriptor watched and nothing on it, virtual time still reaches
// a timer: a response timeout on a silent line fires.
TEST(EventLoop, VirtualTimeReachesATimerWhileADescriptorIsWatched) {
  host::VirtualTime time;
  host::EventLoop loop(time);
  host::Wakeup quiet;
  loop.watch(quiet.fd(), [] {});
  bool fired = false;
  loop.after(30ms, [&] {
    fired = true;
    loop.unwatch(quiet.fd());
  });
  loop.run_until_idle();
  EXPECT_TRUE(fired);
  EXPECT_EQ(time.now().time_since_epoch(), 30ms);
}

}  // namespace
