#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fixture.h"

namespace {

using PointQuery = drelk_test::DeviceTest;

// Before any data, whatever is asked, and without reading the clock.
TEST_F(PointQuery, NotReadyBeforeAnyRound) {
  clock.fail_localtime = true;
  EXPECT_EQ(host.get_value(0, ""), "数据未就绪");
  EXPECT_EQ(host.get_value(7, "室外温度"), "数据未就绪");
}

// Freshness: 60 s after the round still fresh, 61 s timed out; a clock set
// back counts as fresh.
TEST_F(PointQuery, FreshForSixtySeconds) {
  struct Case {
    long offset;  // seconds from the round's end to the query
    const char* text;
  };
  const Case cases[] = {{0, "不支持变量"},     {1, "不支持变量"},    {60, "不支持变量"},
                        {61, "数据已超时"},    {3600, "数据已超时"}, {-1, "不支持变量"},
                        {-86400, "不支持变量"}};
  clock.set(1700000000);
  complete_round();
  for (const auto& c : cases) {
    clock.set(1700000000 + c.offset);
    EXPECT_EQ(host.get_value(0, ""), c.text) << "offset=" << c.offset;
  }
}

// A record from the cache is a completed round: fresh for the next 60 s.
TEST_F(PointQuery, FreshAfterCacheLoad) {
  clock.set(1700000000);
  ASSERT_TRUE(host.load_from_cache(std::string(119, '\x01')));
  clock.advance(60);
  EXPECT_EQ(host.get_value(0, ""), "不支持变量");
  clock.advance(1);
  EXPECT_EQ(host.get_value(0, ""), "数据已超时");
}

// Ready but never stamped (the round failed at its clock): timed out; a clock
// that fails at query time passes its error instead of any status text.
TEST_F(PointQuery, NoRoundTimeAndClockErrors) {
  clock.fail_localtime = true;
  EXPECT_THROW(run_round(), std::runtime_error);
  EXPECT_EQ(host.get_value(0, ""), "could not convert calendar time to local time");
  clock.fail_localtime = false;
  EXPECT_EQ(host.get_value(0, ""), "数据已超时");
  complete_round();
  EXPECT_EQ(host.get_value(0, ""), "不支持变量");
}

// Queries and snapshot readers on other threads while rounds complete: run
// under ThreadSanitizer this shows any unguarded shared state.
TEST_F(PointQuery, QueriesWhileRoundsComplete) {
  constexpr int kRounds = 40;
  // The first round ends before the readers start: while it runs, a query
  // may already see the data ready but not yet stamped.
  complete_round();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread query([&] {
    while (!done) {
      try {
        dev.Get_Value(0, "");
      } catch (const std::out_of_range& e) {
        const std::string text = e.what();
        if (text != "不支持变量") ++bad;
      }
    }
  });
  std::thread reader([&] {
    while (!done) {
      std::lock_guard<std::mutex> lock(dev.snapshotMutex_);
      const drelk_Data_t copy = dev.completedRecord_;
      // Every completed round carries its own number in both end blocks.
      if (copy.enable_flags != copy.meter_address_high) ++bad;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const auto n = static_cast<uint16_t>(i + 1);
    run_round({{0, n}, {4096, n}});
  }
  done = true;
  query.join();
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
