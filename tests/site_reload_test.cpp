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

// Wraps two JSON fragments into a site document, so that the running and the new site pass through
// the same parsing and conversion. `devices` is the inside of the array: entries joined by commas,
// without the brackets.
Site parse(const std::string& line, const std::string& devices) {
  const auto doc = drelk_host::parse_site_json(
      R"({"line": )" + line + R"(, "devices": [)" + devices + "]}", "site.json");
  return drelk_host::site_from_json(doc, "").site;
}

const std::string kLine = R"({"serial": "/dev/ttyS0", "slave": 1})";
// kOne and kTwo name no slave and so take the line's, while kThree has its own, 2. That is why the
// case with slave 7 on the line expects restarts of 1 and 2 but not of 3.
const std::string kOne = R"({"data_id": 1, "settings": {"appSetting": {"index": 1}}})";
const std::string kTwo =
    R"({"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2.bin"})";
const std::string kThree = R"({"data_id": 3, "slave": 2, "controls": ["801"]})";
const std::string kRunning = kOne + "," + kTwo + "," + kThree;

TEST(SiteReload, ChangedEntriesRestartNewOnesStartGoneOnesEnd) {
  struct Case {
    const char* name;
    std::string line;
    std::string devices;
    // Expected data IDs, compared as whole vectors, so their order counts too.
    IDs restart, add, end;
    // Expected for a change of port, parity, reply timeout or kind of connection; devices kept
    // across it are not listed under restart. The line's default slave is no part of it: a change
    // there shows as restarts of the devices that use it.
    bool line_changed;
  } cases[] = {
      {"same file", kLine, kRunning, {}, {}, {}, false},
      {"reordered, members in another order, the slave left at its default",
       R"({"serial": "/dev/ttyS0"})",
       kThree + "," +
           R"({"cache": "c2.bin", "settings": {"appSetting": {"index": 2}}, "data_id": 2})" + "," +
           kOne,
       {},
       {},
       {},
       false},
      {"settings, cache and control changed",
       kLine,
       R"({"data_id": 1, "settings": {"appSetting": {"index": 4}}},
          {"data_id": 2, "settings": {"appSetting": {"index": 2}}, "cache": "c2-new.bin"},
          {"data_id": 3, "slave": 2, "controls": ["803"]})",
       {1, 2, 3},
       {},
       {},
       false},
      {"one added, one ended",
       kLine,
       R"({"data_id": 4},)" + kOne + "," + kThree + R"(, {"data_id": 5})",
       {},
       {4, 5},
       {2},
       false},
      {"the line's slave moves the devices polled at it",
       R"({"serial": "/dev/ttyS0", "slave": 7})",
       kRunning,
       {1, 2},
       {},
       {},
       false},
      {"a device's own slave equal to the line's",
       kLine,
       R"({"data_id": 1, "slave": 1, "settings": {"appSetting": {"index": 1}}},)" + kTwo + "," +
           kThree,
       {},
       {},
       {},
       false},
      {"another port", R"({"serial": "/dev/ttyS1"})", kRunning, {}, {}, {}, true},
      {"other framing", R"({"serial": "/dev/ttyS0", "parity": "E"})", kRunning, {}, {}, {}, true},
      {"another reply timeout",
       R"({"serial": "/dev/ttyS0", "response_timeout_ms": 500})",
       kRunning,
       {},
       {},
       {},
       true},
      {"a gateway instead",
       R"({"tcp": "gw:502", "slave": 1})",
       R"({"data_id": 9})",
       {},
       {9},
       {1, 2, 3},
       true},
  };
  const Site running = parse(kLine, kRunning);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The running site goes first: swapped, additions would read as ends. With devices 4, 1, 3, 5
    // against 1, 2, 3 the case expects add {4, 5} and end {2}, while 1 and 3, unchanged, are in no
    // list.
    const auto changes = drelk_host::site_changes(running, parse(c.line, c.devices));
    EXPECT_EQ(changes.restart, c.restart);
    EXPECT_EQ(changes.add, c.add);
    EXPECT_EQ(changes.end, c.end);
    EXPECT_EQ(changes.line_changed, c.line_changed);
  }
}

// The site's name, its MQTT and HTTP settings and the health rules belong
// to what the start made: a change is named, and restarts no device.
TEST(SiteReload, MembersHeldTillTheNextStartAreNamed) {
  // `head` goes right before the line member, so it must be empty or end in a comma. Line and
  // devices are the same in each site built here, which leaves the head as the only source of a
  // difference.
  const auto with = [](const std::string& head) {
    return drelk_host::site_from_json(
               drelk_host::parse_site_json(
                   "{" + head + R"("line": )" + kLine + R"(, "devices": [)" + kOne + "]}",
                   "site.json"),
               "")
        .site;
  };
  const Site running = with(R"("name": "north", "mqtt": {"url": "mqtt://b", "queue": 10}, )");
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string head;
    // Top-level members expected to differ, in this order. One added or removed counts like one
    // edited, and mqtt is named once as a whole, whichever of its inner members changed. The order
    // of those inner members does not matter, as the first case shows.
    Names held;
  } cases[] = {
      {"same", R"("name": "north", "mqtt": {"queue": 10, "url": "mqtt://b"}, )", {}},
      {"another name", R"("name": "south", "mqtt": {"url": "mqtt://b", "queue": 10}, )", {"name"}},
      {"no name", R"("mqtt": {"url": "mqtt://b", "queue": 10}, )", {"name"}},
      {"another broker",
       R"("name": "north", "mqtt": {"url": "mqtt://c", "queue": 10}, )",
       {"mqtt"}},
      {"a member more",
       R"("name": "north", "mqtt": {"url": "mqtt://b", "queue": 10, "control": true}, )",
       {"mqtt"}},
      {"no mqtt", R"("name": "north", )", {"mqtt"}},
      {"http served",
       R"("name": "north", "mqtt": {"url": "mqtt://b", "queue": 10}, "http": "0", )",
       {"http"}},
      {"health and http",
       R"("name": "south", "mqtt": {"url": "mqtt://b", "queue": 10}, "offline_failures": 5, )"
       R"("http": "9100", )",
       {"name", "offline_failures", "http"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto changes = drelk_host::site_changes(running, with(c.head));
    EXPECT_EQ(changes.held, c.held);
    EXPECT_TRUE(changes.restart.empty());
    EXPECT_FALSE(changes.line_changed);
  }
}

}  // namespace
