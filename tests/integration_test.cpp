// Whole rounds through the host's side of the device: configuration, the
// polling chain, round completion and the alarm and report calls of each mode.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "workdir.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

class Rounds : public drelk_test::DeviceTest {
 protected:
  // Configures data ID 17 on unit 3 and meter 2 in the given mode.
  void configure(int mode, const std::string& extra = "") {
    const std::string text = R"({"appSetting":{"index":"3","meter":2,"b_mode":)" +
                             std::to_string(mode) + "}" + extra + "}";
    host.init(17, parse(text));
    log.take();
    trace.clear();
  }

  // A record with outdoor temperature 25.3 (or the raw word given) and two
  // alarm bits set.
  static drelk_Data_t controller(uint16_t outdoor_temperature = 253) {
    drelk_Data_t r{};
    r.outdoor_temperature = outdoor_temperature;
    r.run_state = 4;
    r.system_alarm_flags = 1 << 3;  // 外部急停故障
    r.unit_alarm_flags = 1 << 9;    // 清洗故障
    return r;
  }

  // Runs one round and returns the diagnostic lines it wrote.
  std::vector<std::string> round(uint16_t outdoor_temperature = 253) {
    complete_round(controller(outdoor_temperature));
    return log.take();
  }

  // Arguments of every host operation of this name, as compact JSON texts.
  std::vector<std::string> args_of(const std::string& name) const {
    std::vector<std::string> texts;
    for (const auto& e : ops(name)) texts.push_back(host::compact(e["args"]));
    return texts;
  }

  drelk_test::ScopedWorkDir dir_;  // the signal file of mode 1 lives here
};

// The configured unit and meter steer every address of the round.
TEST_F(Rounds, PollsTheConfiguredUnitAndMeter) {
  configure(2);
  round();
  std::vector<std::string> expected{"[0,14]", "[784,15]", "[800,1]"};
  for (int n = 34; n <= 45; ++n) expected.push_back("[" + std::to_string(768 + n) + ",1]");
  expected.push_back("[4352,12]");
  EXPECT_EQ(args_of("modbus_read_registers"), expected);
  ASSERT_EQ(backend.published.size(), 1u);
  EXPECT_EQ(dev.record_.data_id, 17u);
}

// Mode 2: all 28 alarms under their fixed IDs, level 1, sequence 1.
TEST_F(Rounds, ModeTwoReportsEveryFaultAlarm) {
  configure(2);
  round();
  auto alarms = args_of("CheckThresholdBool");
  ASSERT_EQ(alarms.size(), 28u);
  EXPECT_EQ(alarms[0], R"([1,"12080027001","12080027001","离线","离线",false,1])");
  EXPECT_EQ(alarms[4], R"([1,"12080027005","12080027005","外部急停故障","外部急停故障",true,1])");
  EXPECT_EQ(alarms[27], R"([1,"12080027028","12080027028","清洗故障","清洗故障",true,1])");
  EXPECT_TRUE(ops("CheckThreshold").empty());
  EXPECT_EQ(args_of("DoBatchCheckThreshold"), std::vector<std::string>{"[0]"});
}

// Mode 1: configured alarms with consecutive sequences, then each configured
// analog signal checked and reported under its IDs.
TEST_F(Rounds, ModeOneReportsConfiguredSignals) {
  drelk_test::write_file("ini/17.ini",
                         "[AI]\n室外温度=120830300020,室外温度\n运行状态=120830300030,运行状态\n"
                         "[ALARM]\n外部急停故障=B7,emergency stop\n清洗故障=C9\n");
  configure(1, R"(,"aoReportSetting":{"120830300020":{"absolute":0.5}})");
  const auto out = round();
  EXPECT_EQ(args_of("CheckThresholdBool"),
            (std::vector<std::string>{R"([2,"B7","B7","外部急停故障","外部急停故障",true,1])",
                                      R"([2,"C9","C9","清洗故障","清洗故障",true,2])"}));
  // "运行状态" is a text and is skipped; the temperature is checked once.
  EXPECT_EQ(args_of("CheckThreshold"),
            std::vector<std::string>{R"(["120630301020","室外温度",25.299999237060547,1])"});
  EXPECT_EQ(args_of("CheckAOReport"),
            std::vector<std::string>{R"(["120830300020",25.299999237060547])"});
  EXPECT_EQ(args_of("DoBatchCheckThreshold"), std::vector<std::string>{"[1]"});
  EXPECT_EQ(out, std::vector<std::string>{"rvSize is 1"});
  // The next round's value stays within the band: checked again, not reported.
  round();
  EXPECT_EQ(ops("CheckThreshold").size(), 2u);
  EXPECT_EQ(ops("CheckAOReport").size(), 1u);
}

// Mode 5: the threshold maps are evaluated against the snapshot; no fault alarms.
TEST_F(Rounds, ModeFiveEvaluatesThresholdMaps) {
  configure(5, R"(,"thresholdSetting":{"t":{"SignalName":"室外温度","ID":"AB",
      "UpValue":20,"UpReconverValue":18,"UpAlarmLevel":2,
      "LowValue":10,"LowReconverValue":12,"LowAlarmLevel":3}})");
  round();
  EXPECT_EQ(args_of("CheckThresholdBool"),
            (std::vector<std::string>{
                R"([2,"室外温度","AB001","25.2999992","当前值25.2999992高于阈值:20",true,1])",
                R"([3,"室外温度","AB003","25.2999992","",false,1])"}));
  EXPECT_TRUE(ops("CheckThreshold").empty());
}

// Mode 3: configured tables only; a round reports no alarms at all.
TEST_F(Rounds, ModeThreeReportsNothing) {
  configure(3);
  round();
  EXPECT_TRUE(ops("CheckThresholdBool").empty());
  EXPECT_EQ(backend.published.size(), 1u);
  EXPECT_EQ(backend.history.size(), 1u);
}

// A winter's day: the register's word 0xffb0 is -8.0 °C. Mode 5's lower
// limit below zero is reached, and mode 1 reports the value below zero.
TEST_F(Rounds, TemperaturesBelowZero) {
  configure(5, R"(,"thresholdSetting":{"t":{"SignalName":"室外温度","ID":"AB",
      "UpValue":20,"UpReconverValue":18,"UpAlarmLevel":2,
      "LowValue":-5,"LowReconverValue":-3,"LowAlarmLevel":3}})");
  round(0xffb0);
  EXPECT_EQ(
      args_of("CheckThresholdBool"),
      (std::vector<std::string>{R"([2,"室外温度","AB001","-8","",false,1])",
                                R"([3,"室外温度","AB003","-8","当前值-8低于阈值:-5",true,1])"}));
  EXPECT_EQ(dev.record_.outdoor_temperature, 0xffb0) << "the record keeps the controller's word";

  drelk_test::write_file("ini/17.ini",
                         "[AI]\n室外温度=120830300020,室外温度\n[ALARM]\n清洗故障=C9\n");
  configure(1, R"(,"aoReportSetting":{"120830300020":{"absolute":0.5}})");
  round(0xffb0);
  EXPECT_EQ(args_of("CheckAOReport"), std::vector<std::string>{R"(["120830300020",-8.0])"});
}

}  // namespace
