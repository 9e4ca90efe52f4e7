#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <unistd.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fixture.h"
#include "signal_file.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;

using drelk_test::ScopedWorkDir;
using drelk_test::write_file;

// A clock and file system that also records which names were looked up.
class RecordingFiles : public host::FakeSystem {
 public:
  int access(const char* path, int mode) const override {
    looked_up.emplace_back(path, mode);
    return FakeSystem::access(path, mode);
  }
  mutable std::vector<std::pair<std::string, int>> looked_up;  // path and mode, in order
};

using AiMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmMap = std::map<std::string, std::string>;

class SignalFile : public drelk_test::DeviceTest {
 protected:
  SignalFile() { dev.set_system(&files); }

  // Mode-1 settings; "aoReportSetting" shows whether the host's own
  // InitSetting ran.
  static Json::Value settings() {
    Json::Value s(Json::objectValue);
    s["appSetting"]["b_mode"] = 1;
    s["aoReportSetting"]["120830300020"]["period"] = 5;
    return s;
  }

  // Configures the device and returns the lines it wrote.
  std::vector<std::string> configure(unsigned id, const Json::Value& s = settings()) {
    log.take();
    host.init(id, s);
    return log.take();
  }

  ScopedWorkDir dir;
  RecordingFiles files;
};

// The eight names in their order: the data ID and the device type, first in
// "./ini/", then in "./ini/grivon/", each ".yaml" before ".ini".
TEST(SignalFileNames, SearchOrder) {
  const auto names = drelk_config::signal_file_names(4294967295u, "drelk");
  const std::array<std::string, 8> expected = {
      "./ini/4294967295.yaml",   "./ini/4294967295.ini",         "./ini/drelk.yaml",
      "./ini/drelk.ini",         "./ini/grivon/4294967295.yaml", "./ini/grivon/4294967295.ini",
      "./ini/grivon/drelk.yaml", "./ini/grivon/drelk.ini"};
  EXPECT_EQ(names, expected);
}

// With names k to 8 all present, name k is the one chosen; the search asks
// only for existence and stops at the first hit.
TEST_F(SignalFile, FirstExistingNameIsChosen) {
  const auto names = drelk_config::signal_file_names(17, "drelk");
  for (int k = 7; k >= 0; --k) {
    SCOPED_TRACE(names[k]);
    write_file(names[k], "[AI]\n室外温度=A1,Outdoor temperature\n[ALARM]\n外部急停故障=B7\n");
    files.looked_up.clear();
    const auto lines = configure(17);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "parse ini/yaml filename:" + names[k]);
    ASSERT_EQ(files.looked_up.size(), static_cast<std::size_t>(k + 1));
    for (int i = 0; i <= k; ++i) {
      EXPECT_EQ(files.looked_up[i], std::make_pair(names[i], F_OK)) << "look-up " << i;
    }
  }
}

// 17.ini is taken before drelk.ini; nothing found is reported and the host's
// settings are still applied.
TEST_F(SignalFile, DataIdFileBeforeTypeFileAndNoneFound) {
  auto lines = configure(17);
  EXPECT_EQ(lines, (std::vector<std::string>{"InitSetting 17 b_mode_:1",
                                             "data_id:17 model:drelk b ini not found",
                                             "parse ini/yaml filename:"}));
  EXPECT_EQ(files.looked_up.size(), 8u);
  EXPECT_EQ(dev.aoSettings_.count("120830300020"), 1u);

  write_file("ini/17.ini", "[AI]\nA=1,a\n[ALARM]\nX=9\n");
  write_file("ini/drelk.ini", "[AI]\nB=2,b\n[ALARM]\nY=8\n");
  lines = configure(17);
  EXPECT_EQ(lines[1], "parse ini/yaml filename:./ini/17.ini");
  EXPECT_EQ(dev.aiSignalMap_, (AiMap{{"A", {"1", "a"}}}));
  EXPECT_EQ(dev.alarmSignalIdMap_, (AlarmMap{{"X", "9"}}));
}

// A chosen ".yaml" file is not read: the tables stay, and they are still
// listed.
TEST_F(SignalFile, YamlChosenAndNotRead) {
  write_file("ini/17.yaml", "not: [ini");
  write_file("ini/17.ini", "[AI]\nB=2,b\n[ALARM]\nY=8\n");
  dev.aiSignalMap_["A"] = {"1", "a"};
  const auto lines = configure(17);
  EXPECT_EQ(lines, (std::vector<std::string>{"InitSetting 17 b_mode_:1",
                                             "parse ini/yaml filename:./ini/17.yaml", "AI 17",
                                             "first:A second:1 name:a"}));
  EXPECT_EQ(dev.aiSignalMap_, (AiMap{{"A", {"1", "a"}}}));
  EXPECT_TRUE(dev.alarmSignalIdMap_.empty());
  EXPECT_EQ(dev.aoSettings_.count("120830300020"), 1u);
}

// The worked example: both tables filled and the lines written in order.
TEST_F(SignalFile, WorkedExample) {
  write_file("ini/17.ini",
             "[AI]\n室外温度=A1,Outdoor temperature\n[ALARM]\n外部急停故障=B7,emergency stop\n");
  const auto lines = configure(17);
  EXPECT_EQ(lines, (std::vector<std::string>{"InitSetting 17 b_mode_:1",
                                             "parse ini/yaml filename:./ini/17.ini",
                                             "alarmSignalIdMap_ 外部急停故障 : B7", "AI 17",
                                             "first:室外温度 second:A1 name:Outdoor temperature"}));
  EXPECT_EQ(dev.aiSignalMap_, (AiMap{{"室外温度", {"A1", "Outdoor temperature"}}}));
  EXPECT_EQ(dev.alarmSignalIdMap_, (AlarmMap{{"外部急停故障", "B7"}}));
  EXPECT_EQ(dev.record_.data_id, 17u);
}

// Values are split at their first comma only; spaces next to the comma stay,
// only the ends of the whole value are trimmed; empty values give empty texts.
TEST_F(SignalFile, ValuesSplitAtFirstComma) {
  write_file("ini/17.ini",
             "; comment\n"
             "前置=Z,z\n"
             "[AI]\n"
             "无逗号=A1\n"
             "两个逗号=A2,name,more\n"
             "空格 =  A3 , name  \r\n"
             "空值=\n"
             "# comment\n"
             "[OTHER]\n"
             "ignored=1\n"
             "[ALARM]\n"
             "无逗号告警=B1\n"
             "带逗号告警=B2,text,more\n"
             "空告警=\n");
  const auto lines = configure(17);
  EXPECT_EQ(dev.aiSignalMap_, (AiMap{{"无逗号", {"A1", "A1"}},
                                     {"两个逗号", {"A2", "name,more"}},
                                     {"空格", {"A3 ", " name"}},
                                     {"空值", {"", ""}}}));
  EXPECT_EQ(dev.alarmSignalIdMap_,
            (AlarmMap{{"无逗号告警", "B1"}, {"带逗号告警", "B2"}, {"空告警", ""}}));
  // Alarm lines in file order, then the signal listing in key (byte) order.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "InitSetting 17 b_mode_:1", "parse ini/yaml filename:./ini/17.ini",
                       "alarmSignalIdMap_ 无逗号告警 : B1", "alarmSignalIdMap_ 带逗号告警 : B2",
                       "alarmSignalIdMap_ 空告警 : ", "AI 17",
                       "first:两个逗号 second:A2 name:name,more", "first:无逗号 second:A1 name:A1",
                       "first:空值 second: name:", "first:空格 second:A3  name: name"}));
}

// A missing section passes out as the tree's error; what was stored before
// stays, and the host's own settings are not applied.
TEST_F(SignalFile, MissingSectionRaises) {
  struct Case {
    const char* name;
    const char* text;
    bool ai_filled;
  } cases[] = {
      {"no ALARM", "[AI]\nA=1,a\n", true},
      {"empty ALARM", "[AI]\nA=1,a\n[ALARM]\n; nothing\n[OTHER]\nx=1\n", true},
      {"empty ALARM last", "[AI]\nA=1,a\n[ALARM]\n", true},
      {"no AI", "[ALARM]\nX=9\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dev.aiSignalMap_ = {{"old", {"o", "o"}}};
    dev.alarmSignalIdMap_ = {{"old", "o"}};
    dev.aoSettings_.clear();
    write_file("ini/17.ini", c.text);
    EXPECT_THROW(configure(17), boost::property_tree::ptree_bad_path);
    AiMap ai{{"old", {"o", "o"}}};
    if (c.ai_filled) ai["A"] = {"1", "a"};
    EXPECT_EQ(dev.aiSignalMap_, ai);
    EXPECT_EQ(dev.alarmSignalIdMap_, (AlarmMap{{"old", "o"}}));
    EXPECT_TRUE(dev.aoSettings_.empty());
  }
}

// Syntax the reader rejects passes out with the file and the line; nothing
// is stored. A UTF-8 byte-order mark is not white space, so the first
// section line is taken for a key line without "=".
TEST_F(SignalFile, ReaderErrorsNameFileAndLine) {
  struct Case {
    const char* name;
    std::string text;
    unsigned long line;
  } cases[] = {
      {"bom", "\xEF\xBB\xBF[AI]\nA=1,a\n[ALARM]\nX=9\n", 1},
      {"unmatched bracket", "[AI]\nA=1,a\n[ALARM\nX=9\n", 3},
      {"no equals", "[AI]\nA=1,a\njunk\n[ALARM]\nX=9\n", 3},
      {"repeated key", "[AI]\nA=1,a\nA=2,b\n[ALARM]\nX=9\n", 3},
      {"repeated section", "[AI]\nA=1,a\n[ALARM]\nX=9\n[AI]\nB=2\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dev.aiSignalMap_.clear();
    dev.alarmSignalIdMap_.clear();
    write_file("ini/17.ini", c.text);
    try {
      configure(17);
      ADD_FAILURE() << "no error";
    } catch (const boost::property_tree::ini_parser_error& e) {
      EXPECT_EQ(e.filename(), "./ini/17.ini");
      EXPECT_EQ(e.line(), c.line);
    }
    EXPECT_TRUE(dev.aiSignalMap_.empty());
    EXPECT_TRUE(dev.alarmSignalIdMap_.empty());
  }
}

// A file that exists but cannot be read passes out as the reader's error.
TEST_F(SignalFile, UnreadableFileRaises) {
  fs::create_directories("ini/17.ini");  // a directory under the file's name
  EXPECT_THROW(configure(17), boost::property_tree::ini_parser_error);
}

// A second configuration adds to the tables: new lines join, changed lines
// replace, entries of removed lines stay.
TEST_F(SignalFile, SecondCallKeepsOldEntries) {
  write_file("ini/17.ini", "[AI]\nA=1,a\nB=2,b\n[ALARM]\nX=9\n");
  configure(17);
  write_file("ini/17.ini", "[AI]\nA=1,a\nC=3,c\n[ALARM]\nX=7\nY=8\n");
  const auto lines = configure(17);
  EXPECT_EQ(dev.aiSignalMap_, (AiMap{{"A", {"1", "a"}}, {"B", {"2", "b"}}, {"C", {"3", "c"}}}));
  EXPECT_EQ(dev.alarmSignalIdMap_, (AlarmMap{{"X", "7"}, {"Y", "8"}}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "InitSetting 17 b_mode_:1", "parse ini/yaml filename:./ini/17.ini",
                "alarmSignalIdMap_ X : 7", "alarmSignalIdMap_ Y : 8", "AI 17",
                "first:A second:1 name:a", "first:B second:2 name:b", "first:C second:3 name:c"}));
}

// "b_mode" is read like strtol without range check and logged; an absent one
// keeps the mode; only mode 1 looks for the file, and the host's settings are
// applied in every mode.
TEST_F(SignalFile, ModeSelection) {
  write_file("ini/17.ini", "[AI]\nA=1,a\n[ALARM]\nX=9\n");
  struct Case {
    Json::Value b_mode;  // null: not given
    int32_t mode;
    std::vector<std::string> lines;
  } cases[] = {
      {"5", 5, {"InitSetting 17 b_mode_:5"}},
      {4, 4, {"InitSetting 17 b_mode_:4"}},
      {Json::Value(), 4, {}},
      {"abc", 0, {"InitSetting 17 b_mode_:0"}},
      {-7, -7, {"InitSetting 17 b_mode_:-7"}},
      {2, 2, {"InitSetting 17 b_mode_:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::compact(c.b_mode));
    Json::Value s = settings();
    s["appSetting"]["b_mode"] = c.b_mode;
    dev.aoSettings_.clear();
    files.looked_up.clear();
    EXPECT_EQ(configure(17, s), c.lines);
    EXPECT_EQ(static_cast<int32_t>(dev.b_mode_), c.mode);
    EXPECT_TRUE(files.looked_up.empty());
    EXPECT_TRUE(dev.aiSignalMap_.empty());
    EXPECT_EQ(dev.aoSettings_.count("120830300020"), 1u);
  }
}

// Without any settings the constructor's mode 1 still looks for the file.
TEST_F(SignalFile, NoSettingsMeansMode1) {
  write_file("ini/grivon/drelk.ini", "[AI]\nA=1,a\n[ALARM]\nX=9\n");
  const auto lines = configure(3, Json::Value());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "parse ini/yaml filename:./ini/grivon/drelk.ini");
  EXPECT_EQ(dev.aiSignalMap_, (AiMap{{"A", {"1", "a"}}}));
}

// A "b_mode" with no text form raises; nothing after it happens.
TEST_F(SignalFile, ContainerModeRaises) {
  write_file("ini/17.ini", "[AI]\nA=1,a\n[ALARM]\nX=9\n");
  Json::Value s = settings();
  s["appSetting"]["b_mode"] = Json::Value(Json::objectValue);
  EXPECT_THROW(configure(17, s), Json::LogicError);
  EXPECT_EQ(dev.b_mode_, BMode::SignalFile);
  EXPECT_TRUE(dev.aiSignalMap_.empty());
  EXPECT_TRUE(dev.aoSettings_.empty());
}

}  // namespace
