#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Settings of one mode whose "thresholdSetting" is the given JSON text
// (none when empty).
Json::Value settings(int mode, const std::string& thresholds) {
  Json::Value s(Json::objectValue);
  s["appSetting"]["b_mode"] = mode;
  if (!thresholds.empty()) s["thresholdSetting"] = parse(thresholds);
  s["aoReportSetting"]["120830300020"]["period"] = 5;
  return s;
}

class ThresholdTables : public drelk_test::DeviceTest {
 protected:
  // Configures the device and returns the lines it wrote after the mode line.
  std::vector<std::string> configure(const Json::Value& s, unsigned id = 17) {
    log.take();
    host.init(id, s);
    std::vector<std::string> lines = log.take();
    if (!lines.empty() && lines[0].rfind("InitSetting ", 0) == 0) lines.erase(lines.begin());
    return lines;
  }

  std::size_t entries() const {
    return dev.upThresholdMap_.size() + dev.up2ThresholdMap_.size() + dev.lowThresholdMap_.size() +
           dev.low2ThresholdMap_.size();
  }
};

// The mode-5 example: one Up group gives one entry, the other maps stay
// empty, and nothing is written.
TEST_F(ThresholdTables, Mode5Example) {
  const auto lines = configure(settings(5, R"({"t1": {"SignalName": "室外温度", "ID": "AB",
      "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2}})"));
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(dev.upThresholdMap_.size(), 1u);
  EXPECT_EQ(dev.upThresholdMap_.at("室外温度"), (SignalThreshold{"AB001", 35.0f, 33.0f, false, 2}));
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(dev.aoSettings_.count("120830300020"), 1u);
}

// How one member's texts become an Up entry, or none.
TEST_F(ThresholdTables, Mode5EntryReading) {
  struct Case {
    const char* member;
    bool filled;
    SignalThreshold entry;
  } cases[] = {
      {R"("ID": "07", "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2)",
       true,
       {"07001", 35, 33, false, 2}},
      {R"("ID": 7, "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2)",
       true,
       {"7001", 35, 33, false, 2}},
      {R"("ID": "A", "UpValue": "30.5abc", "UpReconverValue": "abc", "UpAlarmLevel": "3x")",
       true,
       {"A001", 30.5f, 0, false, 3}},
      {R"("ID": "A", "UpValue": " -1.5e1", "UpReconverValue": 2.25, "UpAlarmLevel": 2.9)",
       true,
       {"A001", -15, 2.25f, false, 2}},
      {R"("ID": "A", "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": "")", false, {}},
      {R"("ID": "A", "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": null)", false, {}},
      {R"("ID": "A", "UpValue": 35, "UpAlarmLevel": 2)", false, {}},
      {R"("ID": "", "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2)", false, {}},
      {R"("UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2)", false, {}},
      {R"("ID": "A", "upvalue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    configure(settings(5, std::string(R"({"m": {"SignalName": "室外温度", )") + c.member + "}}"));
    EXPECT_EQ(dev.upThresholdMap_.size(), c.filled ? 1u : 0u);
    if (c.filled && dev.upThresholdMap_.count("室外温度")) {
      EXPECT_EQ(dev.upThresholdMap_.at("室外温度"), c.entry);
    }
    EXPECT_EQ(entries(), dev.upThresholdMap_.size());
  }
  // No signal name: no entry in any map.
  configure(settings(5, R"({"m": {"SignalName": "", "ID": "A", "UpValue": 1,
      "UpReconverValue": 1, "UpAlarmLevel": 1}})"));
  EXPECT_EQ(entries(), 0u);
}

// Each group fills its own map with its own suffix, independently; members
// are visited in name order and a later one with the same signal name wins;
// non-object members are skipped.
TEST_F(ThresholdTables, Mode5GroupsAndMemberOrder) {
  configure(settings(5, R"({
      "b": {"SignalName": "室内温度", "ID": "X",
            "UpValue": 1, "UpReconverValue": 2, "UpAlarmLevel": 3,
            "Up2Value": 4, "Up2ReconverValue": 5, "Up2AlarmLevel": 6,
            "LowValue": 7, "LowReconverValue": 8, "LowAlarmLevel": 9,
            "Low2Value": 10, "Low2ReconverValue": 11, "Low2AlarmLevel": 12},
      "a": {"SignalName": "室内温度", "ID": "Y",
            "UpValue": 90, "UpReconverValue": 91, "UpAlarmLevel": 92,
            "LowValue": 93, "LowReconverValue": 94},
      "c": {"SignalName": "室外温度", "ID": "Z",
            "Low2Value": 13, "Low2ReconverValue": 14, "Low2AlarmLevel": 15},
      "d": "text", "e": [1, 2]})"));
  EXPECT_EQ(dev.upThresholdMap_, (SignalThresholdMap{{"室内温度", {"X001", 1, 2, false, 3}}}));
  EXPECT_EQ(dev.up2ThresholdMap_, (SignalThresholdMap{{"室内温度", {"X002", 4, 5, false, 6}}}));
  EXPECT_EQ(dev.lowThresholdMap_, (SignalThresholdMap{{"室内温度", {"X003", 7, 8, false, 9}}}));
  EXPECT_EQ(dev.low2ThresholdMap_, (SignalThresholdMap{{"室内温度", {"X004", 10, 11, false, 12}},
                                                       {"室外温度", {"Z004", 13, 14, false, 15}}}));
}

// Every mode-5 configuration rebuilds the maps: raised limits start cleared,
// and without "thresholdSetting" (or with one that is no object) all maps
// are empty.
TEST_F(ThresholdTables, Mode5RebuiltEachTime) {
  const std::string member = R"({"m": {"SignalName": "室外温度", "ID": "AB",
      "UpValue": 35, "UpReconverValue": 33, "UpAlarmLevel": 2,
      "LowValue": 5, "LowReconverValue": 7, "LowAlarmLevel": 2}})";
  configure(settings(5, member));
  dev.upThresholdMap_.at("室外温度").active = true;
  configure(settings(5, member));
  EXPECT_FALSE(dev.upThresholdMap_.at("室外温度").active);
  for (const char* empty : {"", "[1]", "\"x\"", "{}"}) {
    SCOPED_TRACE(empty);
    configure(settings(5, member));
    ASSERT_EQ(entries(), 2u);
    Json::Value s = settings(5, empty);
    EXPECT_TRUE(host.init(17, s));
    EXPECT_EQ(entries(), 0u);
  }
  // A later configuration without "b_mode" keeps mode 5 and rebuilds too.
  configure(settings(5, member));
  Json::Value s(Json::objectValue);
  configure(s);
  EXPECT_EQ(entries(), 0u);
}

// A container where a text is read raises; the host's settings are then not
// applied.
TEST_F(ThresholdTables, Mode5ContainerTextRaises) {
  for (const char* member :
       {R"({"SignalName": "室外温度", "ID": ["A"]})", R"({"SignalName": {}, "ID": "A"})",
        R"({"SignalName": "室外温度", "ID": "A", "UpValue": [1],
                                 "UpReconverValue": 1, "UpAlarmLevel": 1})"}) {
    SCOPED_TRACE(member);
    dev.aoSettings_.clear();
    EXPECT_THROW(configure(settings(5, std::string(R"({"m": )") + member + "}")), Json::LogicError);
    EXPECT_TRUE(dev.aoSettings_.empty());
  }
}

// Mode 3: the lines per member, the joined IDs with empty parts for missing
// keys, and the host's level and value tables shown (lookups add zeros).
TEST_F(ThresholdTables, Mode3TablesAndLines) {
  dev.levelTable_["full"] = 3;
  dev.valueTable_["full"] = 25.5f;
  dev.valueTable_["number"] = 1e6f;
  const auto lines = configure(settings(3, R"({
      "full": {"SignalName": "室外温度", "NMAlarmID": "N1", "ID": "I1", "SignalNumber": 4},
      "noid": {"SignalName": "室内温度", "NMAlarmID": "N2", "SignalNumber": "S2"},
      "bare": {},
      "text": "室外温度",
      "number": {"ID": 7, "NMAlarmID": null}})"),
                               42);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "here 1",
                       "here 2",
                       "here bare",
                       "42 NMAlarmID is missing",
                       "42 ID is missing",
                       "42 SignalNumber is missing",
                       "vintar:bare:;;; level:0 value:0",
                       "here full",
                       "vintar:full:N1;I1;4; level:3 value:25.5",
                       "here noid",
                       "42 ID is missing",
                       "vintar:noid:N2;;S2; level:0 value:0",
                       "here number",
                       "42 NMAlarmID is missing",
                       "42 SignalNumber is missing",
                       "vintar:number:;7;; level:0 value:1e+06",
                       "here text",
                   }));
  EXPECT_EQ(dev.thresholdAlarmIdMap_,
            (std::map<std::string, std::string>{
                {"bare", ";;;"}, {"full", "N1;I1;4;"}, {"noid", "N2;;S2;"}, {"number", ";7;;"}}));
  EXPECT_EQ(dev.thresholdSignalNameMap_,
            (std::map<std::string, std::string>{{"full", "室外温度"}, {"noid", "室内温度"}}));
  EXPECT_EQ(dev.levelTable_.size(), 4u);
  EXPECT_EQ(dev.valueTable_.count("text"), 0u);
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(dev.aoSettings_.count("120830300020"), 1u);
}

// Mode 3 without "thresholdSetting" writes only the first line; a second
// configuration adds and overwrites without emptying.
TEST_F(ThresholdTables, Mode3AbsentAndRepeated) {
  EXPECT_EQ(configure(settings(3, "")), (std::vector<std::string>{"here 1"}));
  configure(settings(3, R"({"a": {"SignalName": "x", "ID": "1"}, "b": {"ID": "2"}})"));
  configure(settings(3, R"({"a": {"ID": "3"}, "c": {"SignalName": "z"}})"));
  EXPECT_EQ(dev.thresholdAlarmIdMap_,
            (std::map<std::string, std::string>{{"a", ";3;;"}, {"b", ";2;;"}, {"c", ";;;"}}));
  EXPECT_EQ(dev.thresholdSignalNameMap_,
            (std::map<std::string, std::string>{{"a", "x"}, {"c", "z"}}));
}

// Mode 3 with a "thresholdSetting" that has no members to walk (an array)
// raises the JSON library's error after the first two lines.
TEST_F(ThresholdTables, Mode3ArrayRaises) {
  EXPECT_THROW(host.init(17, settings(3, R"([{"ID": "1"}])")), Json::LogicError);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"InitSetting 17 b_mode_:3", "here 1", "here 2"}));
  EXPECT_TRUE(dev.thresholdAlarmIdMap_.empty());
  EXPECT_TRUE(dev.aoSettings_.empty());
}

}  // namespace
