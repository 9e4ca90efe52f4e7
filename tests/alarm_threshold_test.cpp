#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

class ThresholdMaps : public drelk_test::DeviceTest {
 protected:
  ThresholdMaps() { dev.jsonSnapshot_ = Json::Value(Json::objectValue); }
  static bool& active(SignalThresholdMap& map, const std::string& name) {
    return map.at(name).active;
  }
  // One round: the snapshot shows `value` under `name`, then the map is checked.
  const std::vector<host::BoolAlarm>& round(SignalThresholdMap& map, bool upper,
                                            const std::string& name, const Json::Value& value) {
    dev.jsonSnapshot_[name] = value;
    backend.alarms.clear();
    dev.CheckSignalThresholdMap(map, upper);
    return backend.alarms;
  }
};

// A limit raises at T, holds between T and R (the text naming T), clears at
// R, holds through a NaN; each call carries the value as text.
TEST_F(ThresholdMaps, RoundsWithHysteresis) {
  struct Round {
    double v;
    bool active;
    const char* value_text;
    const char* alarm_text;
  };
  struct Limit {
    const char* what;
    bool upper;
    float t, r;
    std::vector<Round> rounds;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Limit limits[] = {
      {"upper 30/28",
       true,
       30,
       28,
       {{29.9, false, "29.8999996", ""},
        {30, true, "30", "当前值30高于阈值:30"},
        {29, true, "29", "当前值29高于阈值:30"},
        {nan, true, "nan", "当前值nan高于阈值:30"},
        {28, false, "28", ""},
        {nan, false, "nan", ""},
        {35.5, true, "35.5", "当前值35.5高于阈值:30"}}},
      {"lower 10/12",
       false,
       10,
       12,
       {{10.1, false, "10.1000004", ""},
        {10, true, "10", "当前值10低于阈值:10"},
        {11.5, true, "11.5", "当前值11.5低于阈值:10"},
        {12, false, "12", ""}}},
      // A recovery value on the wrong side is not checked: it alternates.
      {"upper 30/32",
       true,
       30,
       32,
       {{31, true, "31", "当前值31高于阈值:30"},
        {31, false, "31", ""},
        {31, true, "31", "当前值31高于阈值:30"},
        {31, false, "31", ""}}},
  };
  for (const auto& limit : limits) {
    SignalThresholdMap map = {{"室外温度", {"0418101001", limit.t, limit.r, false, 3}}};
    int n = 0;
    for (const auto& r : limit.rounds) {
      SCOPED_TRACE(testing::Message() << limit.what << " round " << ++n);
      const auto& alarms = round(map, limit.upper, "室外温度", r.v);
      ASSERT_EQ(alarms.size(), 1u);
      const auto& a = alarms[0];
      EXPECT_EQ(a.level, 3);
      EXPECT_EQ(a.text2, "室外温度");
      EXPECT_EQ(a.text3, "0418101001");
      EXPECT_EQ(a.text4, r.value_text);
      EXPECT_EQ(a.text5, r.alarm_text);
      EXPECT_EQ(a.active, r.active);
      EXPECT_EQ(a.sequence, 1);
      EXPECT_EQ(active(map, "室外温度"), r.active);
    }
  }
}

// Integer members compare like reals.
TEST_F(ThresholdMaps, IntegerMember) {
  SignalThresholdMap map = {{"室内PM2．5", {"id", 75, 70, false, 1}}};
  const auto& alarms = round(map, true, "室内PM2．5", Json::Value(80));
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_TRUE(alarms[0].active);
  EXPECT_EQ(alarms[0].text5, "当前值80高于阈值:75");
}

// Absent, text, boolean and null members are skipped: no call, the state
// kept, and the snapshot left exactly as it was.
TEST_F(ThresholdMaps, NonNumbersSkipped) {
  SignalThresholdMap map = {{"网络状态", {"a", 0, 0, true, 1}},
                            {"未发布", {"b", 0, 0, true, 1}},
                            {"布尔", {"c", 0, 0, true, 1}},
                            {"空", {"d", 0, 0, true, 1}}};
  dev.jsonSnapshot_["网络状态"] = "在线";
  dev.jsonSnapshot_["布尔"] = true;
  dev.jsonSnapshot_["空"] = Json::Value();
  const Json::Value before = dev.jsonSnapshot_;
  dev.CheckSignalThresholdMap(map, true);
  dev.CheckSignalThresholdMap(map, false);
  EXPECT_TRUE(backend.alarms.empty());
  EXPECT_EQ(dev.jsonSnapshot_, before);
  EXPECT_FALSE(dev.jsonSnapshot_.isMember("未发布"));
  for (auto& [name, limit] : map) EXPECT_TRUE(limit.active) << "case=" << name;

  // Before the first round the snapshot is null, and stays so.
  dev.jsonSnapshot_ = Json::Value();
  dev.CheckSignalThresholdMap(map, true);
  EXPECT_TRUE(backend.alarms.empty());
  EXPECT_TRUE(dev.jsonSnapshot_.isNull());
}

// Two limits on one signal keep their own IDs and states.
TEST_F(ThresholdMaps, TwoMapsOnOneSignal) {
  dev.upThresholdMap_ = {{"室外温度", {"0418101001", 30, 28, false, 2}}};
  dev.up2ThresholdMap_ = {{"室外温度", {"0418101002", 40, 35, false, 1}}};
  struct Round {
    double v;
    bool first, second;
  };
  const Round rounds[] = {
      {35, true, false}, {41, true, true}, {36, true, true}, {34, true, false}, {27, false, false}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(testing::Message() << "v " << r.v);
    dev.jsonSnapshot_["室外温度"] = r.v;
    backend.alarms.clear();
    dev.CheckSignalThresholdMap(dev.upThresholdMap_, true);
    dev.CheckSignalThresholdMap(dev.up2ThresholdMap_, true);
    ASSERT_EQ(backend.alarms.size(), 2u);
    EXPECT_EQ(backend.alarms[0].text3, "0418101001");
    EXPECT_EQ(backend.alarms[0].active, r.first);
    EXPECT_EQ(backend.alarms[0].level, 2);
    EXPECT_EQ(backend.alarms[1].text3, "0418101002");
    EXPECT_EQ(backend.alarms[1].active, r.second);
    EXPECT_EQ(backend.alarms[1].level, 1);
  }
}

}  // namespace
