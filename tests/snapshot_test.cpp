/*
 * Checks how a finished round's register record becomes the published JSON document. Each test
 * places a record in the device's completed-round fields, moves the round time on and calls
 * GenJsonData, then reads the snapshot the device holds. The time has to move before the rebuild,
 * because a second rebuild for the same round leaves the document alone. Expected values carry
 * their JSON type as well as their number, and alarms are checked twice, as text and as a boolean
 * in "AlertArray".
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "distinct_record.h"
#include "fixture.h"
#include "signal_tables.h"
#include "trace.h"

namespace {

using boost::posix_time::ptime;

// Expected value of one member; `alert` also expects that "AlertArray" entry.
struct Expect {
  const char* member;
  // The literal in a table row picks the JSON type: 3 makes an integer, 3.0 a real. The two do not
  // compare equal, so a row must be written in the type the document publishes.
  Json::Value value;
  // Not owned. Null means the member is no alarm and "AlertArray" is not looked at for it.
  const Json::Value* alert = nullptr;
};

// Kept at namespace scope because Expect stores their addresses; a local value in alarm() would be
// gone by the time the test reads it.
const Json::Value kTrue(true), kFalse(false);

// Builds both halves of an alarm's expectation from one flag, so the text and the boolean cannot
// disagree within a row.
Expect alarm(const char* name, bool set) {
  return {name, Json::Value(set ? "告警" : "正常"), set ? &kTrue : &kFalse};
}

// Every value member of the baseline record.
std::vector<Expect> baseline_members() {
  // Lists 76 members, which with "AlertArray" gives the 77 that the test counts; 27 of them are
  // alarms. Long fractions such as 25.299999237060547 are what a float of 25.3 becomes when
  // widened to double, so writing 25.3 here would fail the exact comparison.
  return {
      {"急停开关使能", 1},
      {"烟感报警使能", 0},
      {"消防报警使能", 0},
      {"水浸报警使能", 0},
      {"室内 PM2．5 报警使能", 0},
      {"室外 PM2．5 报警使能", 0},
      {"设备联动使能", 1},
      {"网络方式", "无效值"},
      {"实际机组数量", 3.0},
      {"电表数量", 2.0},
      {"室外温度", 25.299999237060547},
      {"室外湿度", 65.5},
      {"湿球温度", -1.0},
      {"室内PM2．5", 35},
      {"室外PM2．5", 80.0},
      {"联动模式", "自动"},
      {"季节模式", "夏季"},
      {"群联使能", "启用"},
      {"网络状态", "离线"},
      alarm("室外温湿度传感器故障", false),
      alarm("室内PM2．5传感器故障", false),
      alarm("室外PM2．5传感器故障", false),
      alarm("外部急停故障", false),
      alarm("外部消防故障", false),
      alarm("外部烟感故障", false),
      alarm("外部水浸故障", false),
      alarm("外部联动故障", false),
      alarm("室内PM2．5超限报警", false),
      alarm("室外PM2．5超限报警", true),
      {"运行状态", "通风"},
      {"联动状态", "机组关机但关联室内超温超湿联动"},
      {"无故障", "故障"},
      alarm("新风MB通讯故障", false),
      alarm("室内温湿度传感器故障", false),
      alarm("电机过流故障", false),
      alarm("新风风机故障", false),
      alarm("排风通讯故障", false),
      alarm("空调通讯故障", false),
      alarm("进水阀故障", false),
      alarm("排水阀故障", false),
      alarm("缺水故障", false),
      alarm("室内温度超限", false),
      alarm("室内湿度超限", false),
      alarm("室外温湿度超限", false),
      alarm("室内高温告警", false),
      alarm("排水超时报警", false),
      alarm("补水超时", false),
      alarm("水位异常", false),
      alarm("清洗故障", false),
      {"室内最高温度", 30.100000381469727},
      {"室内最高湿度", 99.9000015258789},
      {"清洗中", "是"},
      {"累计运行时间", 65543},
      {"联动运行时间", 8},  // 0xffffffff + 9 wraps
      {"运行模式", "关机"},
      {"空调联动温度", 26.5},
      {"空调联动湿度", 60.0},
      {"温度回差", 2.0},
      {"湿度回差", 12.300000190734863},
      {"停机温度", 15.0},
      {"重启温度", 18.0},
      {"自动清洗间隔", 24.0},
      {"自动清洗时长", 10.0},
      {"缺水报警延时", 30.0},
      {"手动风速", 4.0},
      {"手动清洗请求", 1.0},
      {"手动清洗时长", 65535.0},
      {"电表地址高字节", 18.0},
      {"电表地址中字节", 52.0},
      {"电表地址低字节", 86.0},
      {"电表在线状态", "在线"},
      {"电表有功功率", -1},
      {"A相电流", 1},
      {"B相电流", -1},
      {"C相电流", 655},
      {"更新时间", "2024-3-5 7:4:9"},
  };
}

class SnapshotTest : public drelk_test::DeviceTest {
 protected:
  // Completes a round with this record, one second after the last, and
  // rebuilds.
  void publish(const drelk_Data_t& record) {
    // The record goes in first and the rebuild comes last: GenJsonData reads the completed copy
    // and only acts once the round time has changed.
    dev.completedRecord_ = record;
    next_round();
    dev.GenJsonData();
  }
  // Moves the time without touching the record or rebuilding, so a test can change the record
  // itself and choose when the rebuild happens.
  void next_round() {
    round_ += boost::posix_time::seconds(1);
    dev.completedTime_ = round_;
  }

  ptime round_{boost::gregorian::date(2024, 3, 5), boost::posix_time::hours(7)};
};

// Each member follows its rule and JSON type (integer vs real) for records
// built to hit the edges of every rule; the document always has 77 members
// and "AlertArray" one boolean per alarm that agrees with the alarm's text.
TEST_F(SnapshotTest, MembersFollowTheirRules) {
  struct Case {
    const char* name;
    std::function<void(drelk_Data_t&)> change;
    std::vector<Expect> expect;
  };
  // Each row lists only the members its change is about; the first row alone covers all of them.
  const std::vector<Case> cases = {
      {"baseline, every member", [](drelk_Data_t&) {}, baseline_members()},
      {"linkage state past the table",
       [](drelk_Data_t& r) { r.linkage_state = 18; },
       {{"联动状态", "无效值"}}},
      {"first entries of the tables",
       [](drelk_Data_t& r) {
         r.network_mode = 0;
         r.linkage_state = 0;
         r.run_state = 0;
         r.run_mode = 0;
         r.cleaning_active = 0;
         r.meter_online = 0;
         r.network_state = 1;
       },
       {{"网络方式", "不启用"},
        {"联动状态", "联动关闭"},
        {"运行状态", "离线"},
        {"运行模式", "自动"},
        {"清洗中", "否"},
        {"电表在线状态", "离线"},
        {"网络状态", "在线"}}},
      {"codes just past the short tables",
       [](drelk_Data_t& r) {
         // Each code here lies outside its table and must give the invalid text rather than an
         // entry from beyond the end.
         r.linkage_mode = 3;
         r.season_mode = 3;
         r.group_linkage_enable = 2;
         r.run_state = 6;
         r.run_mode = 4;
         r.cleaning_active = 2;
         r.meter_online = 0xffff;
       },
       {{"联动模式", "无效值"},
        {"季节模式", "无效值"},
        {"群联使能", "无效值"},
        {"运行状态", "无效值"},
        {"运行模式", "无效值"},
        {"清洗中", "无效值"},
        {"电表在线状态", "无效值"}}},
      {"texts with ASCII and full-width punctuation",
       [](drelk_Data_t& r) {
         r.network_mode = 3;
         r.linkage_state = 13;
       },
       {{"网络方式", "双网"}, {"联动状态", "全局联动（群联）"}}},
      {"linkage state 14",
       [](drelk_Data_t& r) { r.linkage_state = 14; },
       {{"联动状态", "非联动，新风运行-空调未联动"}}},
      {"linkage state 5",
       [](drelk_Data_t& r) { r.linkage_state = 5; },
       {{"联动状态", "PM2.5 故障联动"}}},
      {"enable bits 7 to 15 are not published",
       [](drelk_Data_t& r) { r.enable_flags = 0xff80; },
       {{"急停开关使能", 0}, {"设备联动使能", 0}}},
      {"every unit fault bit but bit 0",
       [](drelk_Data_t& r) { r.unit_fault_flags = 0xfffe; },
       {{"无故障", "正常"},
        alarm("新风MB通讯故障", true),
        alarm("室内温湿度传感器故障", true),
        alarm("电机过流故障", true),
        alarm("新风风机故障", true),
        alarm("排风通讯故障", true),
        alarm("空调通讯故障", true),
        alarm("进水阀故障", true),
        alarm("排水阀故障", true),
        alarm("缺水故障", true)}},
      {"every system and unit alarm bit",
       [](drelk_Data_t& r) {
         r.system_alarm_flags = 0xffff;
         r.unit_alarm_flags = 0xffff;
       },
       {alarm("室外温湿度传感器故障", true), alarm("外部联动故障", true),
        alarm("室外PM2．5超限报警", true), alarm("室内温度超限", true), alarm("室内高温告警", true),
        alarm("排水超时报警", true), alarm("清洗故障", true)}},
      {"unit alarm bits 4, 5 and 10 to 15 are not published",
       [](drelk_Data_t& r) { r.unit_alarm_flags = 0xfc30; },
       {alarm("室内高温告警", false), alarm("排水超时报警", false), alarm("清洗故障", false)}},
      {"largest run times and raw values",
       [](drelk_Data_t& r) {
         // The high word counts 65536 each: 0x7fff and 0xffff join to 0x7fffffff, and the fraction
         // of 9 leaves that total as it is. Humidity is read unsigned, so 65535 tenths become
         // 6553.5.
         r.total_run_time_low = 0xffff;
         r.total_run_time_high = 0x7fff;
         r.total_run_time_fraction = 9;
         r.indoor_pm25 = 0xffff;
         r.outdoor_humidity = 0xffff;
       },
       {{"累计运行时间", 0x7fffffff}, {"室内PM2．5", 65535}, {"室外湿度", 6553.5}}},
      {"temperatures are signed words of tenths, humidity is not",
       [](drelk_Data_t& r) {
         // Traces: 0xffff is -1, so -0.1; 0x8000 is -32768, so -3276.8; 0xffce is -50, so -5.0.
         // The word 0xfff6 is used twice to show the difference: -1.0 as a temperature, but 65526
         // tenths, or 6552.6, as a humidity.
         r.outdoor_temperature = 0xffff;
         r.wet_bulb_temperature = 0x8000;
         r.indoor_max_temperature = 0x7fff;
         r.ac_linkage_temperature = 0xffce;
         r.temperature_hysteresis = 20;
         r.stop_temperature = 0xff9c;
         r.restart_temperature = 0xfff6;
         r.indoor_max_humidity = 0xfff6;
       },
       {{"室外温度", -0.10000000149011612},
        {"湿球温度", -3276.800048828125},
        {"室内最高温度", 3276.699951171875},
        {"空调联动温度", -5.0},
        {"温度回差", 2.0},
        {"停机温度", -10.0},
        {"重启温度", -1.0},
        {"室内最高湿度", 6552.60009765625}}},
      {"run time past the signed range",
       [](drelk_Data_t& r) {
         // The joined word 0x80000000 has its top bit set and is published as a negative integer,
         // not as 2147483648.
         r.total_run_time_low = 0;
         r.total_run_time_high = 0x8000;
         r.total_run_time_fraction = 0;
       },
       {{"累计运行时间", INT32_MIN}}},
      {"meter extremes",
       [](drelk_Data_t& r) {
         r.meter_active_power_high = 0x8000;  // INT32_MIN
         r.meter_active_power_low = 0;
         r.phase_a_current_high = 0x7fff;  // INT32_MAX
         r.phase_a_current_low = 0xffff;
         // Words join to 0xffffff9d, which is -99. Dividing by 100 drops the fraction toward zero
         // and gives 0, where rounding down would give -1.
         r.phase_b_current_high = 0xffff;  // -99
         r.phase_b_current_low = 0xff9d;
       },
       {{"电表有功功率", INT32_MIN / 100}, {"A相电流", INT32_MAX / 100}, {"B相电流", 0}}},
      {"two-digit stamp",
       [](drelk_Data_t& r) {
         // The baseline stamp "2024-3-5 7:4:9" shows that single digits get no leading zero; this
         // one shows that two digits come out whole.
         r.stamp_year = 2025;
         r.stamp_month = 12;
         r.stamp_day = 31;
         r.stamp_hour = 23;
         r.stamp_minute = 59;
         r.stamp_second = 59;
       },
       {{"更新时间", "2025-12-31 23:59:59"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps changes from piling up. The device and its snapshot do
    // carry over, so the size check also shows that a rebuild overwrites members instead of adding
    // more.
    drelk_Data_t record = drelk_test::distinct_record();
    c.change(record);
    publish(record);
    // Const on purpose for the lookups below: on a non-const Json::Value, operator[] inserts a
    // missing member as null, which would hide its absence and alter the count.
    const Json::Value& doc = dev.jsonSnapshot_;
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.size(), 77u);
    const Json::Value& alerts = doc["AlertArray"];
    ASSERT_TRUE(alerts.isObject());
    EXPECT_EQ(alerts.size(), 27u);
    for (const auto& a : drelk_signals::kAlarms) {
      // Checked before asBool, which turns a null into false, so a missing entry would otherwise
      // pass for an alarm that is off.
      ASSERT_TRUE(alerts[a.name].isBool()) << "alarm " << a.name;
      EXPECT_EQ(doc[a.name].asString(), alerts[a.name].asBool() ? "告警" : "正常")
          << "alarm " << a.name;
    }
    for (const auto& e : c.expect) {
      ASSERT_TRUE(doc.isMember(e.member)) << "member " << e.member;
      // Json::Value equality also compares the type: 1 is not 1.0.
      EXPECT_EQ(doc[e.member], e.value)
          << "member " << e.member << " got " << host::compact(doc[e.member]) << " want "
          << host::compact(e.value);
      if (e.alert) {
        EXPECT_EQ(alerts[e.member], *e.alert) << "alert " << e.member;
      }
    }
  }
}

// The document shows a round once: before any round there is nothing to show,
// and a second rebuild for the same round writes nothing.
TEST_F(SnapshotTest, RebuildsOncePerRound) {
  // No round time has been set yet, so the snapshot must stay null rather than become a document
  // of zeros.
  dev.GenJsonData();
  EXPECT_TRUE(dev.jsonSnapshot_.isNull());

  publish(drelk_test::distinct_record());
  dev.jsonSnapshot_["室外温度"] = "marker";  // would be overwritten by a rebuild
  // The record changes but the round time does not, so the next call must leave the marker. After
  // next_round the same 255 tenths appear as 25.5.
  dev.completedRecord_.outdoor_temperature = 255;
  dev.GenJsonData();
  EXPECT_EQ(dev.jsonSnapshot_["室外温度"], Json::Value("marker"));

  next_round();
  dev.GenJsonData();
  EXPECT_EQ(dev.jsonSnapshot_["室外温度"], Json::Value(25.5));
}

// A member that a reader's lookup added is neither removed nor overwritten.
TEST_F(SnapshotTest, AddedMemberSurvivesRebuild) {
  publish(drelk_test::distinct_record());
  dev.jsonSnapshot_["未发布的信号"];  // the inserting lookup a reader makes
  publish(drelk_test::distinct_record());
  ASSERT_TRUE(dev.jsonSnapshot_.isMember("未发布的信号"));
  EXPECT_TRUE(dev.jsonSnapshot_["未发布的信号"].isNull());
  // The usual 77 members plus the one the lookup inserted.
  EXPECT_EQ(dev.jsonSnapshot_.size(), 78u);
}

// The rebuild reads the copy of the completed round, not the record that the
// next round is filling.
TEST_F(SnapshotTest, ReadsTheCompletedRound) {
  // Were this record read by mistake, the member would show 99.9 instead of 25.3.
  dev.record_.outdoor_temperature = 999;
  publish(drelk_test::distinct_record());
  EXPECT_EQ(dev.jsonSnapshot_["室外温度"], Json::Value(25.299999237060547));
}

}  // namespace
