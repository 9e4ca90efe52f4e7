// The host program's event loop and its line: timers, watched descriptors,
// and exchanges carried on the line's own thread while the loop goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "event_loop.h"
#include "line.h"
#include "link.h"
#include "requests.h"
#include "wakeup.h"

namespace {

using namespace std::chrono_literals;
using drelk_test::read;

// A link whose exchanges wait until the test lets them go (ten seconds at
// most), and then answer one register.
class GateLink : public host::Link {
 public:
  host::Outcome transact(const host::Request&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    let_go_in_time = cv_.wait_for(lock, 10s, [this] { return open_; });
    host::Outcome out;
    out.registers = {42};
    counters_.count(out);
    return out;
  }
  bool open() override { return true; }
  std::string describe(int) const override { return "gated"; }

  void let_go() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

  bool let_go_in_time = false;  // the last exchange was let go, not timed out

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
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

// While an exchange is on the line the loop goes on: a task due meanwhile
// runs, and here it is what lets the exchange end.
TEST(Line, LoopRunsWhileAnExchangeIsOnTheLine) {
  GateLink link;
  host::RealTime time;
  host::EventLoop loop(time);
  host::Line line(link, loop);
  std::vector<host::Exchange> done;
  line.carry(read(0, 1), [&](host::Exchange e) { done.push_back(std::move(e)); });
  EXPECT_TRUE(line.busy());
  loop.after(0ms, [&] { link.let_go(); });
  ASSERT_TRUE(loop.run_until([&] { return !done.empty(); }));
  EXPECT_TRUE(link.let_go_in_time);
  EXPECT_FALSE(line.busy());
  EXPECT_EQ(done[0].outcome.registers, std::vector<uint16_t>{42});
  EXPECT_EQ(line.counters().replies, 1u);
  EXPECT_EQ(line.counters(1).replies, 1u);
  EXPECT_TRUE(loop.idle());  // the line watches its descriptor only while busy
}

// At the end of a run the exchange on the line is waited for and handed on
// without the loop.
TEST(Line, FinishHandsOnTheExchangeOnTheLine) {
  GateLink link;
  host::RealTime time;
  host::EventLoop loop(time);
  host::Line line(link, loop);
  int done = 0;
  line.carry(read(0, 1), [&](host::Exchange) { ++done; });
  link.let_go();
  line.finish();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(line.busy());
  EXPECT_TRUE(loop.idle());
  line.finish();  // nothing on the line: nothing to wait for
  EXPECT_EQ(done, 1);
}

}  // namespace
