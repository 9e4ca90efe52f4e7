// The shipped site example: it loads without a remark, and every device finds
// a signal file of its own whose names are the snapshot's members and the
// fault alarms, under IDs no other signal of the site uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "alarm_rules.h"
#include "signal_file.h"
#include "site_file.h"
#include "snapshot_tables.h"
#include "system.h"

namespace {

// The site example is a folder of its own, as a site's working folder is.
const std::string kSiteDir = std::string(DRELK_EXAMPLES_DIR) + "/site";
const std::string kSite = kSiteDir + "/site-15-units.json";

// Runs the test inside a directory, as the host runs with the site's files.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path old_;  // to return to
};

// The device's configuration lines are not this test's subject.
class QuietOutput {
 public:
  QuietOutput() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietOutput() { std::cout.rdbuf(old_); }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  std::ostringstream sink_;  // takes the lines
  std::streambuf* old_;      // standard output's own buffer
};

// Snapshot members an analog signal can name: those with a number as value.
std::set<std::string> numeric_members() {
  using drelk_signals::Rule;
  std::set<std::string> names;
  for (const auto& m : drelk_signals::kMembers) {
    if (m.rule != Rule::Text && m.rule != Rule::Fault && m.rule != Rule::Alarms &&
        m.rule != Rule::Stamp) {
      names.insert(m.name);
    }
  }
  return names;
}

// A limit alarm takes its signal's ID with the 4th and 9th place replaced:
// IDs that differ only there would share one.
std::string without_replaced_places(std::string id) {
  for (std::size_t place : {3u, 8u}) {
    if (place < id.size()) id[place] = '?';
  }
  return id;
}

TEST(SiteExample, FifteenUnitsTenMetersModeOne) {
  const auto loaded = drelk_host::load_site(kSite);
  EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
  const auto& devices = loaded.site.devices;
  ASSERT_EQ(devices.size(), 15u);
  std::set<int> units, meters;
  for (const auto& d : devices) {
    SCOPED_TRACE("data ID " + std::to_string(d.data_id));
    const auto& app = d.settings["appSetting"];
    EXPECT_EQ(app["b_mode"].asInt(), 1);
    units.insert(app["index"].asInt());
    meters.insert(app["meter"].asInt());
    EXPECT_EQ(d.cache, kSiteDir + "/cache-" + std::to_string(d.data_id) + ".bin");
  }
  EXPECT_EQ(units.size(), 15u);
  EXPECT_EQ(*units.begin(), 1);
  EXPECT_EQ(*units.rbegin(), 15);
  EXPECT_EQ(meters.size(), 10u);
  EXPECT_EQ(*meters.begin(), 1);
  EXPECT_EQ(*meters.rbegin(), 10);
}

TEST(SiteExample, EveryDeviceHasItsOwnSignalFile) {
  const auto site = drelk_host::load_site(kSite).site;
  const auto members = numeric_members();
  std::map<std::string, std::string> ids;  // ID, its replaced places masked, to its user
  ScopedCurrentDir here(kSiteDir);
  for (const auto& d : site.devices) {
    const std::string id = std::to_string(d.data_id);
    SCOPED_TRACE("data ID " + id);
    EXPECT_EQ(drelk_config::find_signal_file(host::System::real(), d.data_id, "drelk"),
              "./ini/" + id + ".ini");
    drelk_config::AiSignalMap ai;
    drelk_config::AlarmIdMap alarms;
    {
      QuietOutput quiet;
      drelk_config::load_signal_file(host::System::real(), d.data_id, "drelk", ai, alarms);
    }
    const auto unique = [&ids, &id](const std::string& signal_id, const std::string& name) {
      EXPECT_GE(signal_id.size(), 9u) << name;
      const auto [it, added] = ids.emplace(without_replaced_places(signal_id), id + " " + name);
      EXPECT_TRUE(added) << name << " " << signal_id << " is also " << it->second;
    };
    EXPECT_FALSE(ai.empty());
    for (const auto& [name, signal] : ai) {
      EXPECT_EQ(members.count(name), 1u) << name << " is no numeric snapshot member";
      unique(signal.first, name);
    }
    // Every fault alarm that mode 1 reports has an ID.
    EXPECT_EQ(alarms.size(), drelk_alarm::kFaultRows - 1);
    for (std::size_t row = 2; row <= drelk_alarm::kFaultRows; ++row) {
      const auto& name = drelk_alarm::fault_alarm_name(row);
      ASSERT_EQ(alarms.count(name), 1u) << name;
      unique(alarms[name], name);
    }
  }
}

}  // namespace
