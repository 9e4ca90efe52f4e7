// The host program's backend on a scripted link and virtual time: queueing
// instead of nesting, pauses as timers, failures ending a round, stores.
#include "link_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "device_host.h"
#include "drelk.h"
#include "event_loop.h"
#include "fixture.h"
#include "link.h"
#include "record_store.h"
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

class Backend : public ::testing::Test {
 protected:
  explicit Backend(double scale = 1.0)
      : backend(link, loop, nullptr, scale),
        device(new DepthDrelk()),
        host(device, backend, &trace) {
    device->set_system(&clock);
    host.add_sink(backend);
    backend.serve(host);
  }

  // Starts a round and runs the loop until the chain has ended.
  void round() {
    host.refresh_status();
    loop.run_until_idle();
  }

  ScriptedLink link;
  host::VirtualTime time;
  host::EventLoop loop{time};
  host::Trace trace;
  host::FakeSystem clock;
  host::LinkBackend backend;
  DepthDrelk* device;
  host::DeviceHost host;
};

// A round runs its 16 exchanges one after another from the loop: no reply
// is handled inside another, and the twelve 200 ms pauses pass as loop time.
TEST_F(Backend, RoundRunsFromTheLoopWithoutNesting) {
  const auto start = time.now();
  round();
  EXPECT_EQ(link.sent, 16);
  EXPECT_EQ(device->deepest, 1);
  EXPECT_EQ(backend.published(), 1u);
  EXPECT_EQ(backend.stored(), 1u);
  EXPECT_EQ(time.now() - start, 2400ms);
  auto exchanges = backend.take_exchanges();
  ASSERT_EQ(exchanges.size(), 16u);
  int paused = 0;
  for (const auto& e : exchanges) paused += e.request.delay_ms == 200;
  EXPECT_EQ(paused, 12);
  EXPECT_FALSE(backend.busy());
}

// A failed exchange reaches the device as on_error with its cause; the
// chain stops with nothing published, and the next round completes.
TEST_F(Backend, FailedExchangeEndsTheRound) {
  link.failing = {5};
  round();
  EXPECT_EQ(link.sent, 5);
  EXPECT_EQ(backend.published(), 0u);
  const auto entries = trace.entries();
  auto errors = std::count_if(entries.begin(), entries.end(), [](auto& e) {
    return e.isMember("call") && e["call"].asString() == "on_error";
  });
  EXPECT_EQ(errors, 1);
  const auto& last = entries.back();
  EXPECT_EQ(last["call"].asString(), "on_error");
  EXPECT_EQ(last["what"].asString(), "read (291, 1): no reply within 1000 ms");
  round();
  EXPECT_EQ(backend.published(), 1u);
}

// An exception of the device while it handles a reply is caught and kept
// for the host's message; the loop goes on.
TEST_F(Backend, DeviceExceptionIsKept) {
  clock.fail_localtime = true;
  round();
  EXPECT_EQ(backend.take_device_error(), "could not convert calendar time to local time");
  clock.fail_localtime = false;
  round();
  EXPECT_EQ(backend.stored(), 1u);
  EXPECT_TRUE(backend.take_device_error().empty());
}

// Boolean alarms count as changed when first raised and on every change of
// state; the batched check reports whether any changed since the last one.
TEST_F(Backend, AlarmChangesFeedTheBatchedCheck) {
  struct Step {
    bool active;
    bool changed;
  } steps[] = {{false, false}, {true, true}, {true, false}, {false, true}};
  for (const auto& s : steps) {
    backend.threshold_bool(
        {1, "12080027005", "12080027005", "外部急停故障", "外部急停故障", s.active, 1});
    EXPECT_EQ(backend.batch_check({}), s.changed) << "active=" << s.active;
    EXPECT_EQ(backend.take_alarm_changes().size(), s.changed ? 1u : 0u);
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
  EXPECT_EQ(backend.stored(), 1u);
}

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

// The cache holds the last record, replaced whole; the history every record
// in order; no temporary file stays behind.
TEST(RecordStore, CacheReplacedHistoryAppended) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("drelk-store-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto cache = (dir / "cache.bin").string();
  const auto history = (dir / "history.bin").string();
  {
    host::RecordStore store(cache, history);
    EXPECT_FALSE(store.load_cache().has_value());
    const unsigned char first[119] = {1};
    const unsigned char second[119] = {2};
    EXPECT_EQ(store.store(first, 119), "");
    EXPECT_EQ(store.store(second, 119), "");
    auto loaded = store.load_cache();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, std::string(reinterpret_cast<const char*>(second), 119));
  }
  std::ifstream in(history, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 238u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[119], 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            2);
  // A cache that cannot be written is reported, not thrown.
  host::RecordStore broken((dir / "missing" / "cache.bin").string(), "");
  const unsigned char record[119] = {};
  EXPECT_NE(broken.store(record, 119).find("cannot write cache"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
