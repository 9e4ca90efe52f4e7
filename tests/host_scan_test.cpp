// The scan's pure parts: the slave ranges read, the order of the probes,
// what it prints and the site file it writes from what answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_library.h"
#include "scan_options.h"
#include "scan_plan.h"
#include "scan_report.h"
#include "scan_site.h"
#include "site_file.h"

namespace {

using drelk_host::Found;
using drelk_host::Framing;
using drelk_host::Probe;

// Items may come in any order and may overlap: "31,2-3,3" lists 3 twice, yet the result is 2, 3,
// 31, sorted with each address once. A range whose ends are equal, such as "5-5", is one address,
// not an empty range.
TEST(ScanSlaves, RangesAreReadSortedAndOnce) {
  struct Case {
    std::string text;
    std::vector<int> slaves;
  } cases[] = {
      {"7", {7}},     {"1-3", {1, 2, 3}}, {"1-3,31", {1, 2, 3, 31}}, {"31,2-3,3", {2, 3, 31}},
      {"247", {247}}, {"5-5", {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(drelk_host::parse_slave_ranges(c.text), c.slaves);
  }
  // Both ends of a range count, so the widest one gives 247 addresses, not 246.
  EXPECT_EQ(drelk_host::parse_slave_ranges("1-247").size(), 247u);
}

// The form of an item is judged apart from its value. "248" reads as a number and fails on the
// limits, while "00000001" is refused for its form although its value would be 1. In "1-300" the
// message names only the end that is out of bounds, and "20-1", with both ends in bounds, is named
// as a whole.
TEST(ScanSlaves, BadRangesNameTheItem) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "--scan-slaves: no address given"},
      {"0", "--scan-slaves: 0 is not a slave address from 1 to 247"},
      {"248", "--scan-slaves: 248 is not a slave address from 1 to 247"},
      {"1-300", "--scan-slaves: 300 is not a slave address from 1 to 247"},
      {"20-1", "--scan-slaves: the range 20-1 is empty"},
      {"1,,2", "--scan-slaves: an empty item in \"1,,2\""},
      {"1,", "--scan-slaves: an empty item in \"1,\""},
      {"x", "--scan-slaves: \"x\" is not an address or a range"},
      {"-3", "--scan-slaves: \"-3\" is not an address or a range"},
      {"1-", "--scan-slaves: \"1-\" is not an address or a range"},
      {" 1", "--scan-slaves: \" 1\" is not an address or a range"},
      {"1-2-3", "--scan-slaves: \"1-2-3\" is not an address or a range"},
      {"00000001", "--scan-slaves: \"00000001\" is not an address or a range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      drelk_host::parse_slave_ranges(c.text);
      // Without this line, a text that is wrongly accepted would pass, since the message is
      // compared only in the catch block.
      ADD_FAILURE() << "taken";
    } catch (const drelk_host::HostError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ScanOrder, CommonFramingsFirstEachOnce) {
  // 9600 8N1 is given twice and comes out once, so eight framings become seven. The result is not
  // sorted by speed alone: 1200 and 921600 baud come last, behind the speeds from 9600 to 38400.
  const std::vector<Framing> given = {{38400, 'E', 8, 1}, {9600, 'O', 8, 1},   {1200, 'N', 8, 1},
                                      {9600, 'N', 8, 1},  {921600, 'N', 8, 1}, {19200, 'N', 8, 1},
                                      {9600, 'E', 8, 1},  {9600, 'N', 8, 1}};
  std::vector<std::string> texts;
  for (const auto& f : drelk_host::common_first(given)) texts.push_back(framing_text(f));
  EXPECT_EQ(texts, (std::vector<std::string>{"9600 8N1", "9600 8E1", "9600 8O1", "19200 8N1",
                                             "38400 8E1", "1200 8N1", "921600 8N1"}));
}

// A probe is a slave and an index into the framings. When slave 1 is in the list it is tried at
// each framing before another slave is tried at all. The rest go framing by framing: slaves 2 and
// 9 at two framings are both probed at index 0 before either is probed at index 1.
TEST(ScanOrder, SlaveOneAtEveryFramingFirst) {
  struct Case {
    std::vector<int> slaves;
    std::size_t framings;
    std::vector<Probe> probes;
  } cases[] = {
      {{1, 2, 3}, 1, {{1, 0}, {2, 0}, {3, 0}}},
      {{1, 5}, 3, {{1, 0}, {1, 1}, {1, 2}, {5, 0}, {5, 1}, {5, 2}}},
      {{2, 9}, 2, {{2, 0}, {9, 0}, {2, 1}, {9, 1}}},
      {{1}, 2, {{1, 0}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.slaves) + " at " + std::to_string(c.framings));
    EXPECT_EQ(drelk_host::probe_order(c.slaves, c.framings), c.probes);
  }
}

// The framings tried: the line's own unless speeds or parities are given,
// the data and stop bits always the line's, the common ones first.
TEST(ScanCommand, FramingsFromTheOptions) {
  // With no speed from the line or the options, 9600 is used. Given speeds replace the line's own:
  // 19200 is not tried once 38400 and 9600 are given. Speeds and parities combine, two of each
  // making four framings, and a parity letter may be lower case.
  struct Case {
    int line_baud;  // 0: none given
    std::vector<int> bauds;
    std::vector<std::string> parities;
    std::vector<std::string> framings;
  } cases[] = {
      {0, {}, {}, {"9600 7N2"}},
      {19200, {}, {}, {"19200 7N2"}},
      {19200, {38400, 9600}, {}, {"9600 7N2", "38400 7N2"}},
      {0, {}, {"o", "E"}, {"9600 7E2", "9600 7O2"}},
      {0, {19200, 9600}, {"N", "E"}, {"9600 7N2", "9600 7E2", "19200 7N2", "19200 7E2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.framings));
    drelk_host::ScanOptions o;
    o.bauds = c.bauds;
    o.parities = c.parities;
    drelk_host::ScanLineChoice line;
    // 7 data bits and 2 stop bits differ from the usual 8 and 1, so a framing built from fixed
    // values instead of the line's would fail in each case.
    line.serial = {"/dev/ttyUSB0", c.line_baud, 'N', 7, 2};
    const auto scan = drelk_host::scan_command_of(o, line);
    std::vector<std::string> texts;
    for (const auto& f : scan.settings.framings) texts.push_back(framing_text(f));
    EXPECT_EQ(texts, c.framings);
    EXPECT_FALSE(scan.settings.tcp);
    EXPECT_EQ(scan.line.serial, "/dev/ttyUSB0");
    // No slaves were set in the options, which means the whole address range.
    EXPECT_EQ(scan.settings.slaves.size(), 247u);
  }
}

TEST(ScanCommand, GatewayOrNoLine) {
  drelk_host::ScanOptions o;
  o.slaves = "3-4";
  drelk_host::ScanLineChoice gateway;
  gateway.tcp = "10.0.0.5:502";
  const auto scan = drelk_host::scan_command_of(o, gateway);
  EXPECT_TRUE(scan.settings.tcp);
  // A gateway has no speed or parity to vary, but the list still holds one entry, not none. In the
  // terms of probe_order, that is one probe for each slave.
  EXPECT_EQ(scan.settings.framings.size(), 1u);
  EXPECT_EQ(scan.settings.slaves, (std::vector<int>{3, 4}));
  EXPECT_EQ(scan.line.tcp, "10.0.0.5:502");
  struct Case {
    std::string tcp;
    std::string message;
  } cases[] = {{"", "--scan needs a line: --serial DEV or --tcp HOST:PORT"},
               {"10.0.0.5:99999", "--tcp: port 99999 is not from 1 to 65535"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tcp);
    drelk_host::ScanLineChoice line;
    line.tcp = c.tcp;
    try {
      drelk_host::scan_command_of(o, line);
      ADD_FAILURE() << "taken";
    } catch (const drelk_host::HostError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ScanReport, JsonLineAndTable) {
  Found serial{7, Framing{9600, 'N', 8, 1}, 3, 2, 12};
  // A slave found without a framing has no baud, parity or bit keys in its JSON, and the table
  // shows "tcp" in the framing column.
  Found tcp{9, std::nullopt, 1, 0, 4};
  EXPECT_EQ(found_json(serial),
            R"({"slave":7,"baud":9600,"parity":"N","data_bits":8,"stop_bits":1,)"
            R"("unit_count":3,"meter_count":2,"reply_ms":12})");
  EXPECT_EQ(found_json(tcp), R"({"slave":9,"unit_count":1,"meter_count":0,"reply_ms":4})");
  EXPECT_EQ(drelk_host::found_table({serial, tcp}),
            "slave  framing      units  meters  reply ms\n"
            "    7  9600 8N1         3       2        12\n"
            "    9  tcp              1       0         4\n");
}

// The filled part is the share of probes done, scaled to the bar's width: 1 of 3 on a bar of 10 is
// 3.33, drawn as three marks.
TEST(ScanReport, ProgressBarFillsWithTheProbes) {
  struct Case {
    std::size_t done, total;
    std::string line;
  } cases[] = {
      {0, 10, "[..........]  0/10  slave 1 at 9600 8N1"},
      {5, 10, "[#####.....]  5/10  slave 1 at 9600 8N1"},
      {10, 10, "[##########]  10/10  slave 1 at 9600 8N1"},
      {1, 3, "[###.......]  1/3  slave 1 at 9600 8N1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(drelk_host::progress_line(c.done, c.total, "slave 1 at 9600 8N1", 10), c.line);
  }
}

// Units take the meters in turn and start again at 1 after the last: unit 3 of 2 meters gets meter
// 1. At most ten meters are used, so unit 12 of 40 gets meter 2, not 12. A count of zero still
// gives meter 1.
TEST(ScanSite, MetersSpreadOverTheUnits) {
  struct Case {
    int unit, meters, meter;
  } cases[] = {{1, 10, 1}, {10, 10, 10}, {11, 10, 1}, {15, 10, 5}, {3, 2, 1},
               {4, 2, 2},  {1, 0, 1},    {5, 0, 1},   {12, 40, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("unit " + std::to_string(c.unit) + " of " + std::to_string(c.meters));
    EXPECT_EQ(drelk_host::meter_of_unit(c.unit, c.meters), c.meter);
  }
}

// The written site loads as a site file; one device per unit, data IDs in
// address order, a controller at another framing left out.
TEST(ScanSite, OneDevicePerUnitLoadsAsASite) {
  const Framing line{19200, 'E', 8, 1};
  // Slave 9 is listed before 3 to tell address order from the order found. Slave 5 has no units
  // and so adds no device, yet it is not reported as left out. The 99 units of slave 6 are cut to
  // 15, which makes 3 + 15 + 2 = 20 devices.
  const std::vector<Found> found = {{9, line, 2, 1, 5},
                                    {3, line, 3, 2, 5},
                                    {4, Framing{9600, 'N', 8, 1}, 1, 1, 5},
                                    {5, line, 0, 0, 5},
                                    {6, line, 99, 0, 5}};
  const auto site = drelk_host::scan_site({"/dev/ttyUSB0", ""}, found);
  ASSERT_EQ(site.left_out.size(), 1u);
  EXPECT_EQ(site.left_out[0].slave, 4);
  const auto loaded = drelk_host::site_from_json(site.doc, ".");
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
  const auto& s = loaded.site;
  EXPECT_EQ(s.line.serial.device, "/dev/ttyUSB0");
  EXPECT_EQ(s.line.serial.baud, 19200);
  EXPECT_EQ(s.line.serial.parity, 'E');
  // Data IDs run on from one slave to the next without a gap, while the index starts again at 1
  // for each slave.
  struct Row {
    unsigned data_id;
    int slave, index, meter;
  } rows[] = {{1, 3, 1, 1},   {2, 3, 2, 2},   {3, 3, 3, 1},   {4, 6, 1, 1},   {5, 6, 2, 1},
              {6, 6, 3, 1},   {7, 6, 4, 1},   {8, 6, 5, 1},   {9, 6, 6, 1},   {10, 6, 7, 1},
              {11, 6, 8, 1},  {12, 6, 9, 1},  {13, 6, 10, 1}, {14, 6, 11, 1}, {15, 6, 12, 1},
              {16, 6, 13, 1}, {17, 6, 14, 1}, {18, 6, 15, 1}, {19, 9, 1, 1},  {20, 9, 2, 1}};
  // This must stop the test on a mismatch, because the loop indexes both lists by the same number.
  ASSERT_EQ(s.devices.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    const auto& d = s.devices[i];
    const auto& app = d.settings["appSetting"];
    EXPECT_EQ(d.data_id, rows[i].data_id);
    EXPECT_EQ(drelk_host::slave_of(s, d), rows[i].slave);
    EXPECT_EQ(app["index"].asInt(), rows[i].index);
    EXPECT_EQ(app["meter"].asInt(), rows[i].meter);
    EXPECT_EQ(d.cache, "./cache-" + std::to_string(rows[i].data_id) + ".bin");
  }
}

TEST(ScanSite, TcpLineNamesTheGateway) {
  // The missing framing does not get the slave left out, as a differing one does on a serial line.
  const auto site = drelk_host::scan_site({"", "10.0.0.5:502"}, {{7, std::nullopt, 1, 1, 3}});
  const auto loaded = drelk_host::site_from_json(site.doc, ".");
  EXPECT_EQ(loaded.site.line.kind, drelk_host::LineKind::tcp);
  EXPECT_EQ(loaded.site.line.tcp_node, "10.0.0.5");
  EXPECT_EQ(loaded.site.line.tcp_service, "502");
  ASSERT_EQ(loaded.site.devices.size(), 1u);
  EXPECT_EQ(drelk_host::slave_of(loaded.site, loaded.site.devices[0]), 7);
}

}  // namespace
