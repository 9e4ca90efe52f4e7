#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "fixture.h"

namespace {

using Setting = SMDVDevice::BAOSetting;

Setting absolute(float last, float band) {
  Setting s;
  s.absoluteEnabled = true;
  s.absoluteBand = band;
  s.lastValue = last;
  return s;
}

Setting percent(float last, float band) {
  Setting s;
  s.percentEnabled = true;
  s.percentBand = band;
  s.lastValue = last;
  return s;
}

Setting periodic(uint32_t last_time, float minutes) {
  Setting s;
  s.periodEnabled = true;
  s.period = minutes;
  s.lastTime = last_time;
  return s;
}

class AoReports : public drelk_test::DeviceTest {
 protected:
  bool report(float v) { return dev.CheckAOReport("0418101001", "0418001001", v); }
  Setting& signal() { return dev.aoSettings_.at("0418001001"); }
};

// Absolute and percentage bands are strict, in single precision; a fired
// rule reports the value under report_id and restarts from it.
TEST_F(AoReports, ChangeRules) {
  struct Case {
    const char* what;
    Setting setting;
    float v;
    bool reports;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Setting all_off = absolute(20, 0.5f);
  all_off.absoluteEnabled = false;
  const Case cases[] = {
      {"abs 20±0.5", absolute(20, 0.5f), 20.5f, false},
      {"abs 20±0.5", absolute(20, 0.5f), 20.6f, true},
      {"abs 20±0.5", absolute(20, 0.5f), 19.5f, false},
      {"abs 20±0.5", absolute(20, 0.5f), 19.4f, true},
      {"abs nan", absolute(20, 0.5f), nan, false},
      {"pct 50±10%", percent(50, 10), 55, false},
      {"pct 50±10%", percent(50, 10), 55.1f, true},
      {"pct 50±10%", percent(50, 10), 45, false},
      {"pct 50±10%", percent(50, 10), 44.9f, true},
      {"pct L=0", percent(0, 10), 0, false},
      {"pct L=0", percent(0, 10), 0.001f, true},
      {"pct L=0", percent(0, 10), -0.001f, true},
      {"pct L=-10", percent(-10, 10), -10, true},
      {"pct L=-10", percent(-10, 10), -9.5f, true},
      {"pct L=-10", percent(-10, 10), -10.5f, true},
      {"all off", all_off, 1000, false},
  };
  clock.set(1700000000);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " v " << c.v);
    dev.aoSettings_ = {{"0418001001", c.setting}};
    backend.reports.clear();
    EXPECT_EQ(report(c.v), c.reports);
    if (c.reports) {
      ASSERT_EQ(backend.reports.size(), 1u);
      EXPECT_EQ(backend.reports[0].first, "0418001001");
      EXPECT_EQ(backend.reports[0].second, c.v);
      EXPECT_EQ(signal().lastValue, c.v);
      EXPECT_EQ(signal().lastTime, 1700000000u);
    } else {
      EXPECT_TRUE(backend.reports.empty());
      EXPECT_EQ(signal().lastTime, 0u);
    }
  }
}

// Periodic rule: never reported (time 0) fires at once; a period of one
// minute fires 61 s after the last report, not at 60 s.
TEST_F(AoReports, PeriodicRule) {
  const std::time_t t0 = 1700000000;
  clock.set(t0);
  dev.aoSettings_ = {{"0418001001", periodic(0, 5)}};
  EXPECT_TRUE(report(21));
  EXPECT_EQ(signal().lastTime, static_cast<uint32_t>(t0));

  dev.aoSettings_ = {{"0418001001", periodic(static_cast<uint32_t>(t0), 1)}};
  clock.set(t0 + 60);
  EXPECT_FALSE(report(21));
  clock.set(t0 + 61);
  EXPECT_TRUE(report(21));
  EXPECT_EQ(signal().lastTime, static_cast<uint32_t>(t0 + 61));
  EXPECT_EQ(signal().lastValue, 21);
  clock.set(t0 + 121);
  EXPECT_FALSE(report(21));
  clock.set(t0 + 122);
  EXPECT_TRUE(report(std::numeric_limits<float>::quiet_NaN()));  // only this rule reports NaN
  EXPECT_EQ(backend.reports.size(), 3u);
}

// Only the fallback key present: report_id gets a copy of the whole setting
// (L = 30 included) that goes its own way afterwards.
TEST_F(AoReports, FallbackCopy) {
  Setting fallback = absolute(30, 0.5f);
  fallback.lastTime = 1234;
  dev.aoSettings_ = {{"0418101001", fallback}};

  EXPECT_FALSE(report(30.4f));  // against 30, not 0
  ASSERT_EQ(dev.aoSettings_.count("0418001001"), 1u);
  EXPECT_EQ(signal().lastValue, 30);
  EXPECT_EQ(signal().lastTime, 1234u);
  EXPECT_TRUE(signal().absoluteEnabled);

  EXPECT_TRUE(report(31));
  EXPECT_EQ(signal().lastValue, 31);
  EXPECT_EQ(dev.aoSettings_.at("0418101001").lastValue, 30);  // the original is untouched

  dev.aoSettings_.at("0418101001").absoluteBand = 100;  // later changes do not reach the copy
  EXPECT_TRUE(report(31.6f));
  EXPECT_EQ(backend.reports.size(), 2u);
  EXPECT_EQ(backend.reports[1].first, "0418001001");
}

// A copy is added even when every rule is off, and then never reports.
TEST_F(AoReports, FallbackCopyWithRulesOff) {
  dev.aoSettings_ = {{"0418101001", Setting{}}};
  EXPECT_FALSE(report(1e6f));
  EXPECT_EQ(dev.aoSettings_.size(), 2u);
  EXPECT_TRUE(backend.reports.empty());
}

// Both keys present: only the report_id entry is read and updated.
TEST_F(AoReports, BothKeysUseReportId) {
  dev.aoSettings_ = {{"0418101001", absolute(0, 0.5f)}, {"0418001001", absolute(100, 0.5f)}};
  EXPECT_FALSE(report(100.2f));
  EXPECT_TRUE(report(101));
  EXPECT_EQ(signal().lastValue, 101);
  EXPECT_EQ(dev.aoSettings_.at("0418101001").lastValue, 0);
  ASSERT_EQ(backend.reports.size(), 1u);
  EXPECT_EQ(backend.reports[0].first, "0418001001");
}

// An empty map, or one without either key, reports nothing and adds nothing.
TEST_F(AoReports, NoSetting) {
  EXPECT_FALSE(report(5));
  EXPECT_TRUE(dev.aoSettings_.empty());
  dev.aoSettings_ = {{"other", periodic(0, 1)}};
  EXPECT_FALSE(report(5));
  EXPECT_EQ(dev.aoSettings_.size(), 1u);
  EXPECT_TRUE(backend.reports.empty());
}

}  // namespace
