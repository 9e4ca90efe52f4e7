#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

constexpr std::size_t kSystemAlarmFlags = 30, kUnitFaultFlags = 36, kUnitAlarmFlags = 38;

class FaultAlarms : public drelk_test::DeviceTest {
 protected:
  // Runs the check as the round's end does: counter at 1 first.
  const std::vector<host::BoolAlarm>& check(int mode) {
    dev.b_mode_ = static_cast<BMode>(mode);
    dev.alarmSequence_ = 1;
    backend.alarms.clear();
    dev.RunCheckThreshold();
    return backend.alarms;
  }
  void set_word(std::size_t offset, uint16_t value) {
    const uint16_t words[] = {value};
    drelk_record::put_registers(dev.record_, offset, words, 1);
  }
  // Rows (1 to 28) reported active, in call order.
  static std::vector<int> active_rows(const std::vector<host::BoolAlarm>& alarms) {
    std::vector<int> rows;
    for (std::size_t i = 0; i < alarms.size(); ++i) {
      if (alarms[i].active) rows.push_back(static_cast<int>(i) + 1);
    }
    return rows;
  }
};

// Mode 2 reports all 28 rows under their fixed IDs, level 1, sequence 1; on
// an all-zero record only "离线" is active.
TEST_F(FaultAlarms, ModeTwoAllZeroRecord) {
  const auto& alarms = check(2);
  ASSERT_EQ(alarms.size(), 28u);
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i + 1);
    const auto& a = alarms[i];
    char id[32];
    std::snprintf(id, sizeof id, "12080027%03u", static_cast<unsigned>(i + 1));
    EXPECT_EQ(a.level, 1);
    EXPECT_EQ(a.text2, id);
    EXPECT_EQ(a.text3, id);
    EXPECT_EQ(a.text4, a.text5);
    EXPECT_EQ(a.sequence, 1);
    EXPECT_EQ(a.active, i == 0);
  }
  // Names byte for byte, the full-width dot included.
  EXPECT_EQ(alarms[0].text4, "离线");
  EXPECT_EQ(alarms[1].text4, "室外温湿度传感器故障");
  EXPECT_EQ(alarms[2].text4, "室内PM2．5传感器故障");
  EXPECT_EQ(alarms[10].text4, "室外PM2．5超限报警");
  EXPECT_EQ(alarms[12].text4, "室内温湿度传感器故障");
  EXPECT_EQ(alarms[19].text4, "缺水故障");
  EXPECT_EQ(alarms[27].text4, "清洗故障");
  EXPECT_EQ(dev.alarmSequence_, 1);
}

// "离线" follows the whole run_state word: any nonzero value clears it.
TEST_F(FaultAlarms, OfflineIsRunStateZero) {
  for (uint16_t state : {uint16_t{1}, uint16_t{5}, uint16_t{0x100}, uint16_t{0xffff}}) {
    dev.record_.run_state = state;
    EXPECT_TRUE(active_rows(check(2)).empty()) << "case=run_state " << state;
  }
}

// Each bit of the three flag words lights exactly its own row, and the bits
// without a row light none (every bit swept, run_state nonzero).
TEST_F(FaultAlarms, EachBitLightsItsRow) {
  struct Word {
    std::size_t offset;
    int rows[16];  // row lit by bit n, 0 for none
  };
  const Word words[] = {
      {kSystemAlarmFlags, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 0, 0}},
      {kUnitFaultFlags, {0, 0, 0, 0, 12, 13, 0, 14, 15, 16, 17, 0, 0, 18, 19, 20}},
      {kUnitAlarmFlags, {21, 22, 23, 24, 0, 0, 25, 26, 27, 28, 0, 0, 0, 0, 0, 0}},
  };
  dev.record_.run_state = 1;
  for (const auto& w : words) {
    for (int bit = 0; bit < 16; ++bit) {
      dev.record_.system_alarm_flags = dev.record_.unit_fault_flags = dev.record_.unit_alarm_flags =
          0;
      set_word(w.offset, static_cast<uint16_t>(1u << bit));
      const auto& alarms = check(2);
      ASSERT_EQ(alarms.size(), 28u);
      const std::vector<int> expected =
          w.rows[bit] ? std::vector<int>{w.rows[bit]} : std::vector<int>{};
      EXPECT_EQ(active_rows(alarms), expected) << "case=offset " << w.offset << " bit " << bit;
    }
  }
  // Bits 3 and 9 of the system word together: rows 5 and 11.
  dev.record_.system_alarm_flags = 1u << 3 | 1u << 9;
  dev.record_.unit_fault_flags = dev.record_.unit_alarm_flags = 0;
  const auto& alarms = check(2);
  EXPECT_EQ(active_rows(alarms), (std::vector<int>{5, 11}));
  EXPECT_EQ(alarms[4].text4, "外部急停故障");
}

// Mode 1 reports only rows with a configured ID, never "离线", level 2,
// numbered 1, 2, ... in table order; an empty ID takes no number.
TEST_F(FaultAlarms, ModeOneConfiguredIds) {
  EXPECT_TRUE(check(1).empty());
  EXPECT_EQ(dev.alarmSequence_, 1);

  dev.alarmSignalIdMap_ = {{"清洗故障", "0418028001"},
                           {"外部急停故障", "0418005001"},
                           {"离线", "0418001001"},
                           {"外部消防故障", ""}};
  dev.record_.system_alarm_flags = 1u << 3 | 1u << 4;
  const auto& alarms = check(1);
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].level, 2);
  EXPECT_EQ(alarms[0].text2, "0418005001");
  EXPECT_EQ(alarms[0].text3, "0418005001");
  EXPECT_EQ(alarms[0].text4, "外部急停故障");
  EXPECT_EQ(alarms[0].text5, "外部急停故障");
  EXPECT_TRUE(alarms[0].active);
  EXPECT_EQ(alarms[0].sequence, 1);
  EXPECT_EQ(alarms[1].level, 2);
  EXPECT_EQ(alarms[1].text2, "0418028001");
  EXPECT_EQ(alarms[1].text4, "清洗故障");
  EXPECT_FALSE(alarms[1].active);
  EXPECT_EQ(alarms[1].sequence, 2);
  EXPECT_EQ(dev.alarmSequence_, 3);
}

// The sequence counter is 16 bits and wraps to 0.
TEST_F(FaultAlarms, ModeOneSequenceWraps) {
  dev.alarmSignalIdMap_ = {{"外部急停故障", "a"}, {"清洗故障", "b"}};
  dev.b_mode_ = BMode::SignalFile;
  dev.alarmSequence_ = 65535;
  dev.RunCheckThreshold();
  ASSERT_EQ(backend.alarms.size(), 2u);
  EXPECT_EQ(backend.alarms[0].sequence, 65535);
  EXPECT_EQ(backend.alarms[1].sequence, 0);
  EXPECT_EQ(dev.alarmSequence_, 1);
}

// Modes other than 1 and 2 report no fault alarms.
TEST_F(FaultAlarms, OtherModesReportNothing) {
  dev.alarmSignalIdMap_ = {{"外部急停故障", "a"}};
  for (int mode : {0, 3, 4, 5, -1, 12}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    EXPECT_TRUE(check(mode).empty());
    EXPECT_EQ(dev.alarmSequence_, 1);
  }
}

}  // namespace
