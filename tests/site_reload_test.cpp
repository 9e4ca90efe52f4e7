// A re-read site file against the running one: which devices restart, which
// are added and which end.
#include "site_reload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site_file.h"

namespace {

using drelk_host::Site;
using IDs = std::vector<unsigned>;

Site parse(const std::string& json) {
  return drelk_host::site_from_json(drelk_host::parse_site_json(json, "site.json"), "").site;
}

const std::string kRunning = R"({"line": {"serial": "/dev/ttyS0", "slave": 1}, "devices": [
    {"data_id": 1, "settings": {"appSetting": {"index": 1}}},
    {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"},
    {"data_id": 3, "slave": 2, "controls": ["801"]}]})";

TEST(SiteReload, ChangedEntriesRestartNewOnesStartGoneOnesEnd) {
  struct Case {
    const char* name;
    const char* file;
    IDs restart, add, end;
    bool line_changed;
  } cases[] = {
      {"same file",
       R"({"line": {"serial": "/dev/ttyS0", "slave": 1}, "devices": [
          {"data_id": 1, "settings": {"appSetting": {"index": 1}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"},
          {"data_id": 3, "slave": 2, "controls": ["801"]}]})",
       {},
       {},
       {},
       false},
      {"reordered, a member spelled out at its default",
       R"({"line": {"serial": "/dev/ttyS0"}, "interval_s": 5, "pause_scope": "line", "devices": [
          {"data_id": 3, "slave": 2, "controls": ["801"]},
          {"data_id": 2, "cache": "c2.bin", "settings": {"appSetting": {"index": 2}}},
          {"data_id": 1, "settings": {"appSetting": {"index": 1}}}]})",
       {},
       {},
       {},
       false},
      {"settings, cache and control changed",
       R"({"line": {"serial": "/dev/ttyS0"}, "devices": [
          {"data_id": 1, "settings": {"appSetting": {"index": 4}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2-new.bin"},
          {"data_id": 3, "slave": 2, "controls": ["803"]}]})",
       {1, 2, 3},
       {},
       {},
       false},
      {"one added, one ended",
       R"({"line": {"serial": "/dev/ttyS0"}, "devices": [
          {"data_id": 4},
          {"data_id": 1, "settings": {"appSetting": {"index": 1}}},
          {"data_id": 3, "slave": 2, "controls": ["801"]},
          {"data_id": 5}]})",
       {},
       {4, 5},
       {2},
       false},
      {"the line's slave moves the devices polled at it",
       R"({"line": {"serial": "/dev/ttyS0", "slave": 7}, "devices": [
          {"data_id": 1, "settings": {"appSetting": {"index": 1}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"},
          {"data_id": 3, "slave": 2, "controls": ["801"]}]})",
       {1, 2},
       {},
       {},
       false},
      {"a device takes its own slave equal to the line's",
       R"({"line": {"serial": "/dev/ttyS0"}, "devices": [
          {"data_id": 1, "slave": 1, "settings": {"appSetting": {"index": 1}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"},
          {"data_id": 3, "slave": 2, "controls": ["801"]}]})",
       {},
       {},
       {},
       false},
      {"another port",
       R"({"line": {"serial": "/dev/ttyS1"}, "devices": [
          {"data_id": 1, "settings": {"appSetting": {"index": 1}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"},
          {"data_id": 3, "slave": 2, "controls": ["801"]}]})",
       {},
       {},
       {},
       true},
      {"other framing",
       R"({"line": {"serial": "/dev/ttyS0", "parity": "E"}, "devices": [
          {"data_id": 1, "settings": {"appSetting": {"index": 1}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"},
          {"data_id": 3, "slave": 2, "controls": ["801"]}]})",
       {},
       {},
       {},
       true},
      {"a gateway instead",
       R"({"line": {"tcp": "gw:502", "slave": 1}, "devices": [
          {"data_id": 9}]})",
       {},
       {9},
       {1, 2, 3},
       true},
  };
  const Site running = parse(kRunning);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto changes = drelk_host::site_changes(running, parse(c.file));
    EXPECT_EQ(changes.restart, c.restart);
    EXPECT_EQ(changes.add, c.add);
    EXPECT_EQ(changes.end, c.end);
    EXPECT_EQ(changes.line_changed, c.line_changed);
  }
}

}  // namespace
