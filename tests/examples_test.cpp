// The examples shipped with the package, run through a device for a round:
// every line a site copies from them must reach the host, so a name that
// does not match the snapshot or the alarm table, or a report rule keyed by
// an ID the signal file does not use, fails here.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fixture.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = DRELK_EXAMPLES_DIR;

Json::Value read_json(const fs::path& path) {
  std::ifstream in(path);
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors))
      << path << ": " << errors;
  return value;
}

// The texts a round's host calls of one kind carried in one argument.
std::set<std::string> arguments(const std::vector<Json::Value>& ops, int index) {
  std::set<std::string> texts;
  for (const auto& op : ops) texts.insert(op["args"][index].asString());
  return texts;
}

class Examples : public drelk_test::DeviceTest {
 protected:
  // Configures the device with an example settings document and runs a
  // round on a controller whose registers all read 0.
  void run(const std::string& settings) {
    ASSERT_TRUE(host.init(1, read_json(kExamples / settings)));
    run_round();
    ASSERT_EQ(ops("SendSP").size(), 1u) << "the round did not complete";
  }

  drelk_test::ScopedWorkDir dir;
};

// Mode 1: every analog signal of the file is checked and reported under its
// ID, and every alarm of the file is reported under its ID. The whole ini/
// folder is copied, as the guide copies the examples: a signal file of the
// default data ID beside drelk.ini would be taken first.
TEST_F(Examples, SignalFileOfMode1) {
  fs::copy(kExamples / "ini", "ini", fs::copy_options::recursive);
  boost::property_tree::ptree file;
  boost::property_tree::read_ini("ini/drelk.ini", file);
  std::set<std::string> names, signal_ids, alarm_ids;
  for (const auto& [key, line] : file.get_child("AI")) {
    const auto value = line.data();
    signal_ids.insert(value.substr(0, value.find(',')));
    names.insert(value.substr(value.find(',') + 1));
  }
  for (const auto& [key, line] : file.get_child("ALARM")) {
    alarm_ids.insert(line.data().substr(0, line.data().find(',')));
  }

  run("settings.json");
  EXPECT_EQ(arguments(ops("CheckThreshold"), 1), names);
  EXPECT_EQ(arguments(ops("CheckAOReport"), 0), signal_ids);
  EXPECT_EQ(arguments(ops("CheckThresholdBool"), 1), alarm_ids);
}

// Mode 5: every limit of the document is evaluated under its alarm ID.
TEST_F(Examples, ThresholdMapsOfMode5) {
  const auto settings = read_json(kExamples / "mode5-settings.json");
  const struct {
    const char* group;
    const char* suffix;
  } groups[] = {{"Up", "001"}, {"Up2", "002"}, {"Low", "003"}, {"Low2", "004"}};
  std::set<std::string> limits;
  for (const auto& signal : settings["thresholdSetting"]) {
    for (const auto& g : groups) {
      if (signal.isMember(std::string(g.group) + "Value")) {
        limits.insert(signal["ID"].asString() + g.suffix);
      }
    }
  }
  ASSERT_FALSE(limits.empty());

  run("mode5-settings.json");
  EXPECT_EQ(arguments(ops("CheckThresholdBool"), 2), limits);
}

}  // namespace
