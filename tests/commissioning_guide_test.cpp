// The commissioning guide against what it describes: its tables are the
// code's tables, and its example site configures a device that reports what
// the guide says it does.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "alarm_rules.h"
#include "fixture.h"
#include "guide_tables.h"
#include "workdir.h"

#ifndef DRELK_SOURCE_DIR
#error "the guide's test reads the guide from the source tree"
#endif

namespace {

std::string source_path(const std::string& relative) {
  return std::string(DRELK_SOURCE_DIR) + "/" + relative;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line where two texts differ, both versions, for a short message.
std::string first_difference(const std::string& have, const std::string& want) {
  std::istringstream a(have), b(want);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, x));
    const bool more_b = static_cast<bool>(std::getline(b, y));
    if (!more_a && !more_b) return "none";
    if (x != y || more_a != more_b) {
      return "line " + std::to_string(line) + "\n  guide: " + (more_a ? x : "(end)") +
             "\n  code:  " + (more_b ? y : "(end)");
    }
  }
}

TEST(CommissioningGuide, TablesAreTheCodes) {
  const std::string path = source_path("docs/commissioning.md");
  const std::string guide = read_file(path);
  const std::string filled = drelk_host::fill_guide_sections(guide);
  if (getenv("DRELK_UPDATE_GUIDE")) {
    std::ofstream(path, std::ios::binary) << filled;
    return;
  }
  for (const std::string& name : drelk_host::guide_section_names()) {
    EXPECT_NE(guide.find("<!-- generated: " + name + " -->\n"), std::string::npos) << name;
  }
  EXPECT_TRUE(guide == filled)
      << "the guide's tables are not the code's; refresh them with DRELK_UPDATE_GUIDE=1 "
         "commissioning_guide_test. First difference at "
      << first_difference(guide, filled);
}

// The guide's fault alarms are the ones the device reports.
TEST(CommissioningGuide, FaultAlarmsAreTheDevices) {
  const auto rows = drelk_host::fault_alarm_rows();
  ASSERT_EQ(rows.size(), drelk_alarm::kFaultRows);
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << row.row);
    EXPECT_EQ(row.id, drelk_alarm::fault_alarm_id(row.row));
    EXPECT_EQ(row.name, drelk_alarm::fault_alarm_name(row.row));
  }
}

TEST(CommissioningGuide, SectionsAreFilledBetweenTheirMarkers) {
  const std::string alarms = drelk_host::guide_section("alarms");
  const struct {
    const char* guide;
    std::string filled;  // empty: refused
  } cases[] = {
      {"no markers\n", "no markers\n"},
      {"a\n<!-- generated: alarms -->\nold\n<!-- end: alarms -->\nb\n",
       "a\n<!-- generated: alarms -->\n" + alarms + "<!-- end: alarms -->\nb\n"},
      {"<!-- generated: alarms -->\n<!-- end: alarms -->\n<!-- generated: alarms -->\n<!-- end: "
       "alarms -->\n",
       "<!-- generated: alarms -->\n" + alarms + "<!-- end: alarms -->\n" +
           "<!-- generated: alarms -->\n" + alarms + "<!-- end: alarms -->\n"},
      {"<!-- generated: alarms -->\nold\n", ""},
      {"<!-- generated: alarms -->\n<!-- end: members -->\n", ""},
      {"<!-- generated: weather -->\n<!-- end: weather -->\n", ""},
      {"<!-- generated: alarms", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guide);
    if (c.filled.empty()) {
      EXPECT_THROW(drelk_host::fill_guide_sections(c.guide), std::invalid_argument);
    } else {
      EXPECT_EQ(drelk_host::fill_guide_sections(c.guide), c.filled);
    }
  }
}

// The shipped signal file without its comments, as the guide shows it.
std::string signal_file_lines() {
  std::istringstream in(read_file(source_path("examples/ini/drelk.ini")));
  std::string lines, line;
  while (std::getline(in, line)) {
    if (line.rfind(';', 0) != 0) lines += line + "\n";
  }
  return lines.substr(lines.find('['));
}

TEST(CommissioningGuide, ShowsTheShippedSignalFile) {
  const std::string guide = read_file(source_path("docs/commissioning.md"));
  EXPECT_NE(guide.find("```ini\n" + signal_file_lines() + "```"), std::string::npos);
}

// A device configured from the shipped examples, in its own working
// directory (the fixture collects its diagnostic lines).
class ExampleSite : public drelk_test::DeviceTest {
 protected:
  ExampleSite() {
    drelk_test::write_file("ini/drelk.ini", read_file(source_path("examples/ini/drelk.ini")));
  }

  void configure(const std::string& settings_file) {
    Json::Value settings;
    const std::string text = read_file(source_path("examples/" + settings_file));
    ASSERT_TRUE(Json::Reader().parse(text, settings)) << settings_file;
    host.init(1, settings);
  }

  // Runs a round on a controller whose record is `record`.
  void round(const drelk_Data_t& record) { run_round(drelk_test::registers_for(record, 1, 1)); }

  drelk_test::ScopedWorkDir dir;
};

drelk_Data_t warm_record() {
  drelk_Data_t r{};
  r.outdoor_temperature = 256;
  r.indoor_max_temperature = 360;  // above the example's limit of 35
  r.run_state = 5;
  return r;
}

// Mode 1: every [AI] signal is checked and every [ALARM] alarm reported, and
// the first signal's alarm ID is made as the guide shows.
TEST_F(ExampleSite, ModeOneChecksEverySignal) {
  configure("settings.json");
  ASSERT_EQ(dev.aiSignalMap_.size(), 7u);
  round(warm_record());
  const auto checks = ops("CheckThreshold");
  ASSERT_EQ(checks.size(), dev.aiSignalMap_.size()) << "every [AI] member publishes a number";
  bool outdoor = false;
  for (const auto& c : checks) {
    if (c["args"][1].asString() != "室外温度") continue;
    EXPECT_EQ(c["args"][0].asString(), "120630101010");
    outdoor = true;
  }
  EXPECT_TRUE(outdoor);
  EXPECT_EQ(ops("CheckThresholdBool").size(), 10u) << "every [ALARM] name is an alarm";
}

TEST_F(ExampleSite, ModeTwoReportsEveryFaultAlarm) {
  configure("mode2-settings.json");
  round(warm_record());
  EXPECT_EQ(ops("CheckThresholdBool").size(), drelk_alarm::kFaultRows);
}

// Mode 5: every limit is evaluated, and the one the warm record passes is
// raised with the guide's text.
TEST_F(ExampleSite, ModeFiveEvaluatesEveryLimit) {
  configure("mode5-settings.json");
  round(warm_record());
  std::vector<std::pair<std::string, std::string>> raised;  // alarm ID, text
  for (const auto& l : ops("CheckThresholdBool")) {
    if (l["args"][5].asBool())
      raised.emplace_back(l["args"][2].asString(), l["args"][4].asString());
  }
  // 36 °C passes both upper limits of the indoor maximum, as the guide shows.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"120830100040001", "当前值36高于阈值:30"}, {"120830100040002", "当前值36高于阈值:35"}};
  EXPECT_EQ(raised, expected);
}

}  // namespace
