// Rounds complete on one thread while host threads fetch the snapshot, pass
// other codes on and query points. Run under ThreadSanitizer this shows any
// unguarded shared state; natively it checks that every text is one round.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

constexpr std::time_t kStart = 1700000000;  // 2023-11-14 22:13:20 in the fake (UTC) clock
constexpr int kRounds = 2000;

class Concurrency : public drelk_test::DeviceTest {
 protected:
  Concurrency() {
    clock.set(kStart);
    dev.b_mode_ = BMode::ThresholdMaps;  // rounds rebuild the snapshot and read it under the lock
    dev.upThresholdMap_["室外温度"] = SignalThreshold{"AB001", 100.f, 90.f, false, 1};
  }

  // Round i answers temperature and humidity i tenths and ends at kStart + i.
  void round(int i) {
    drelk_Data_t r{};
    r.outdoor_temperature = static_cast<uint16_t>(i);
    r.outdoor_humidity = static_cast<uint16_t>(i);
    clock.set(kStart + i);
    complete_round(r);
  }
};

// Seconds since kStart that a "更新时间" text names (the fake clock is UTC
// and all rounds fall on 2023-11-14 or the day after).
long seconds_of(const std::string& stamp) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
  return (d - 14) * 86400L + (h - 22) * 3600L + (mi - 13) * 60L + (s - 20);
}

// Every 801 text parses and shows exactly one round: its stamp and its values
// belong together.
TEST_F(Concurrency, SnapshotTextsShowWholeRounds) {
  round(1);
  std::atomic<bool> done{false};
  std::atomic<int> texts{0};
  std::mutex bad_mutex;
  std::vector<std::string> bad_texts;
  auto bad = [&](std::string what) {
    std::lock_guard<std::mutex> lock(bad_mutex);
    bad_texts.push_back(std::move(what));
  };

  std::thread snapshot([&] {
    std::vector<char> out(16384);
    Json::Reader reader;
    while (!done) {
      int length = 0;
      if (dev.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), length) !=
          0) {
        bad("801 failed");
        continue;
      }
      Json::Value doc;
      const std::string text(out.data(), static_cast<std::size_t>(length));
      if (!reader.parse(text, doc) || !doc.isObject()) {
        bad(text);
        continue;
      }
      const long round = seconds_of(doc["更新时间"].asString());
      const float tenths = static_cast<float>(round) / 10.0f;
      if (doc["室外温度"].asDouble() != static_cast<double>(tenths) ||
          doc["室外湿度"].asDouble() != static_cast<double>(tenths) || doc.size() != 77) {
        bad(text);
      }
      ++texts;
    }
  });
  std::thread others([&] {
    std::vector<char> out(8);
    const void* address = nullptr;
    while (!done) {
      int length = 0;
      dev.DeviceIoControl(803, nullptr, 0, out.data(), static_cast<int>(out.size()), length);
      const void* now;
      std::memcpy(&now, out.data(), sizeof now);
      if (address && now != address) bad("803 moved");
      address = now;
      dev.DeviceIoControl(999, nullptr, 0, out.data(), static_cast<int>(out.size()), length);
    }
  });
  std::thread queries([&] {
    while (!done) {
      try {
        dev.Get_Value(0, "");
      } catch (const std::out_of_range& e) {
        if (std::string(e.what()) != "不支持变量") bad(e.what());
      }
    }
  });

  for (int i = 2; i <= kRounds; ++i) round(i);
  done = true;
  snapshot.join();
  others.join();
  queries.join();

  EXPECT_GT(texts.load(), 0);
  EXPECT_EQ(backend.published.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(backend.history.size(), static_cast<std::size_t>(kRounds));
  EXPECT_TRUE(bad_texts.empty()) << bad_texts.size() << " bad, the first: " << bad_texts.front();
}

}  // namespace
