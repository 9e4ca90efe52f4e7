// The scan's pure parts: the slave ranges read, the order of the probes,
// what it prints and the site file it writes from what answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_library.h"
#include "scan_options.h"
#include "scan_plan.h"
#include "scan_port.h"
#include "scan_report.h"
#include "scan_site.h"
#include "site_file.h"

namespace {

using drelk_host::Found;
using drelk_host::Framing;
using drelk_host::Probe;

// The result follows the addresses, not the order they are written in: "31,2-3,3" gives 2, 3, 31,
// where the last item lies inside 2-3 already and is kept once. A range with equal ends, such as
// "5-5", is one address.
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
  EXPECT_EQ(drelk_host::parse_slave_ranges("1-247").size(), 247u);
}

// Messages are compared whole, so their wording is part of what is checked. Text that doesn't read
// as a number or a range is refused before its value matters: "00000001" is turned down although
// it would be 1, and "-3" is a range without a start rather than a negative address. For "1-300"
// the message names only the end that is out of range.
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
      // Reached only when nothing was thrown. ADD_FAILURE records the failure and by default lets
      // the loop go on to the next case.
      ADD_FAILURE() << "taken";
    } catch (const drelk_host::HostError& e) {
      // The std::string on the right makes this a comparison of text; two char pointers would be
      // compared by address.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// 9600 8N1 is given twice and comes out once, at the front although it was given fourth. 9600 8E1
// moves ahead of 9600 8O1 too, so the order given doesn't decide between common framings, while
// 1200 and 921600 end up last.
TEST(ScanOrder, CommonFramingsFirstEachOnce) {
  const std::vector<Framing> given = {{38400, 'E', 8, 1}, {9600, 'O', 8, 1},   {1200, 'N', 8, 1},
                                      {9600, 'N', 8, 1},  {921600, 'N', 8, 1}, {19200, 'N', 8, 1},
                                      {9600, 'E', 8, 1},  {9600, 'N', 8, 1}};
  std::vector<std::string> texts;
  for (const auto& f : drelk_host::common_first(given)) texts.push_back(framing_text(f));
  EXPECT_EQ(texts, (std::vector<std::string>{"9600 8N1", "9600 8E1", "9600 8O1", "19200 8N1",
                                             "38400 8E1", "1200 8N1", "921600 8N1"}));
}

// A probe is a slave address and an index into the framings. Slave 1 is tried at every framing
// before any other address; without it the order goes framing by framing, so {2, 9} at two
// framings gives both slaves at framing 0 and then both at framing 1.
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
  struct Case {
    int line_baud;  // 0: none given
    // A list here replaces the line's own speed instead of adding to it: with the line at 19200
    // and {38400, 9600} given, 19200 isn't tried at all.
    std::vector<int> bauds;
    // Letters are taken in either case, "o" giving the same as "O". An empty list leaves the
    // line's own parity, which is N in this test.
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
    // Seven data bits and two stop bits differ from the usual 8 and 1, so the 7 and 2 in each
    // expected text can only have come from the line.
    line.serial = {"/dev/ttyUSB0", c.line_baud, 'N', 7, 2};
    const auto scan = drelk_host::scan_command_of(o, line);
    std::vector<std::string> texts;
    for (const auto& f : scan.settings.framings) texts.push_back(framing_text(f));
    EXPECT_EQ(texts, c.framings);
    EXPECT_FALSE(scan.settings.tcp);
    EXPECT_EQ(scan.line.serial, "/dev/ttyUSB0");
    // No slaves were set in the options, which means the whole range from 1 to 247.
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
  // One framing remains even over TCP. With a count of 1, probe_order gives one probe per slave,
  // as its first case above shows.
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
  // The two records differ in what is optional: the first has a framing and a turnaround, the
  // second has neither. JSON leaves the missing keys out altogether, while the table keeps its
  // columns and prints "tcp" and "-". Whole strings are compared, so key order and column widths
  // count as well.
  Found serial{7, Framing{9600, 'N', 8, 1}, 3, 2, 12, 20};
  Found tcp{9, std::nullopt, 1, 0, 4, std::nullopt};
  EXPECT_EQ(found_json(serial),
            R"({"slave":7,"baud":9600,"parity":"N","data_bits":8,"stop_bits":1,)"
            R"("unit_count":3,"meter_count":2,"reply_ms":12,"turnaround_ms":20})");
  EXPECT_EQ(found_json(tcp), R"({"slave":9,"unit_count":1,"meter_count":0,"reply_ms":4})");
  EXPECT_EQ(drelk_host::found_table({serial, tcp}),
            "slave  framing      units  meters  reply ms  turnaround ms\n"
            "    7  9600 8N1         3       2        12             20\n"
            "    9  tcp              1       0         4              -\n");
}

// The plan's bound: every probe's timeout, and on a serial line its
// request's 8 characters and the silence before it.
TEST(ScanPlan, BoundOfAPlanThatFindsNothing) {
  // The second number of each probe picks one of these. The bound is rounded up to whole
  // milliseconds: 11.5 characters of 10 bits at 9600 take 11.98 ms, giving 112, and at 115200 the
  // 0.69 ms of the request plus 1.75 ms of silence give 103. Over TCP only the timeouts add up.
  const std::vector<Framing> framings = {{9600, 'N', 8, 1}, {1200, 'E', 8, 2}, {115200, 'N', 8, 1}};
  struct Case {
    std::vector<Probe> probes;
    bool tcp;
    int timeout_ms;
    long long ms;
  } cases[] = {
      {{}, false, 100, 0},
      {{{1, 0}}, false, 100, 112},  // 100 + 11.5 characters of 10 bits at 9600
      {{{1, 1}}, false, 100, 215},  // + 11.5 characters of 12 bits at 1200
      {{{1, 2}}, false, 100, 103},  // + 8 of 10 bits at 115200 and 1.75 ms
      {{{1, 0}, {2, 0}}, true, 60000, 120000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.probes.size()) + " probes, tcp " +
                 std::to_string(c.tcp) + ", timeout " + std::to_string(c.timeout_ms));
    EXPECT_EQ(drelk_host::scan_bound(c.probes, framings, c.tcp, c.timeout_ms).count(), c.ms);
  }
  // 11 speeds x 3 parities x 247 addresses at 60 s each: said before it starts.
  const auto huge = drelk_host::probe_order(drelk_host::parse_slave_ranges("1-247"), 33);
  // Needs an entry for each framing index the probes use, 0 to 32; they may all be the same
  // framing.
  const std::vector<Framing> slow(33, Framing{9600, 'E', 8, 1});
  EXPECT_EQ(drelk_host::duration_text(drelk_host::scan_bound(huge, slow, false, 60000)),
            "5 d 15 h");
}

// The turnaround found for controllers that need a silence after their
// reply: the first step at least that long, tried shortest first and no
// further; none past the last step.
TEST(ScanPlan, LeastTurnaroundIsTheFirstStepThatIsHeard) {
  // The cases pin down both ends of the step list and its length: the first step is 0 ms, the
  // sixth 50 ms and the tenth and last 1000 ms. A need of 3 ms fails at 0 and 2 and is met at 5,
  // after three tries.
  struct Case {
    int needs;                // the controller's own, in ms
    std::optional<int> step;  // found
    std::size_t tried;        // steps tried
  } cases[] = {
      {0, 0, 1},
      {1, 2, 2},
      {2, 2, 2},
      {3, 5, 3},
      {30, 50, 6},
      {1000, 1000, 10},
      {1001, std::nullopt, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("needs " + std::to_string(c.needs) + " ms");
    std::size_t tried = 0;
    // Stands in for probing a controller: it answers only if the gap is at least what it needs.
    // Counting the calls shows that the search stops at the first success.
    const auto step = drelk_host::least_turnaround([&](int gap) {
      ++tried;
      return gap >= c.needs;
    });
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(tried, c.tried);
  }
}

// Parts that are zero are left out, so 3600000 ms is "1 h", and smaller remainders are dropped:
// 489000000 ms is 5 d 15 h 50 min and loses the minutes. From one second up milliseconds aren't
// shown, which makes 59999 ms "59 s".
TEST(ScanPlan, DurationToItsTwoLargestParts) {
  struct Case {
    long long ms;
    const char* text;
  } cases[] = {
      {0, "0 ms"},       {999, "999 ms"},         {1000, "1 s"},    {59999, "59 s"},
      {60000, "1 min"},  {185000, "3 min 5 s"},   {3600000, "1 h"}, {8160000, "2 h 16 min"},
      {86400000, "1 d"}, {489000000, "5 d 15 h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(drelk_host::duration_text(std::chrono::milliseconds(c.ms)), c.text);
  }
}

// The last argument is the bar's width in characters. Filled cells are rounded down: 1 of 3 on a
// width of 10 is 3.33 and fills three.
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

// Units and meters both count from 1, and units past the last meter start over: unit 11 of 10
// meters gets meter 1. No more than ten meters are used, so unit 12 of 40 gets 2 and not 12. With
// no meters the answer is still 1.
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

// The written site loads as a site file with no warning; one device per
// unit in b_mode 2, data IDs in address order, a controller at another
// framing left out; the site named; the line keeping the longest
// turnaround a controller written needs.
TEST(ScanSite, OneDevicePerUnitLoadsAsASite) {
  const Framing line{19200, 'E', 8, 1};
  // Each entry tests one rule. Slave 9 is found before 3 but must be written after it, 4 is at
  // another framing, 5 has no units and so gets no device, and 6 reports 99 units but gets only 15
  // devices. The devices add up to 3 + 15 + 2 = 20.
  const std::vector<Found> found = {{9, line, 2, 1, 5, 20},
                                    {3, line, 3, 2, 5, 0},
                                    {4, Framing{9600, 'N', 8, 1}, 1, 1, 5, 500},
                                    {5, line, 0, 0, 5, std::nullopt},
                                    {6, line, 99, 0, 5, 5}};
  const auto site = drelk_host::scan_site({"/dev/ttyUSB0", ""}, found, "north-1");
  ASSERT_EQ(site.left_out.size(), 1u);
  EXPECT_EQ(site.left_out[0].slave, 4);
  // The directory given here appears in front of the cache names checked below.
  const auto loaded = drelk_host::site_from_json(site.doc, ".");
  // The streamed part is evaluated only when the check fails, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
  const auto& s = loaded.site;
  EXPECT_EQ(s.name, "north-1");
  EXPECT_NE(site.doc["comment"].asString().find("b_mode 1 needs a signal configuration file"),
            std::string::npos)
      << site.doc["comment"].asString();
  EXPECT_EQ(s.line.serial.device, "/dev/ttyUSB0");
  EXPECT_EQ(s.line.serial.baud, 19200);
  EXPECT_EQ(s.line.serial.parity, 'E');
  EXPECT_EQ(s.line.drive.turnaround_ms, 20) << "slave 4's 500 ms is not on this line";
  // Data IDs run on from one slave to the next, while the unit index starts again at 1 for each.
  // Slave 3 has two meters for three units, so its third unit goes back to meter 1.
  struct Row {
    unsigned data_id;
    int slave, index, meter;
  } rows[] = {{1, 3, 1, 1},   {2, 3, 2, 2},   {3, 3, 3, 1},   {4, 6, 1, 1},   {5, 6, 2, 1},
              {6, 6, 3, 1},   {7, 6, 4, 1},   {8, 6, 5, 1},   {9, 6, 6, 1},   {10, 6, 7, 1},
              {11, 6, 8, 1},  {12, 6, 9, 1},  {13, 6, 10, 1}, {14, 6, 11, 1}, {15, 6, 12, 1},
              {16, 6, 13, 1}, {17, 6, 14, 1}, {18, 6, 15, 1}, {19, 9, 1, 1},  {20, 9, 2, 1}};
  // Must be an ASSERT: the loop below indexes the devices by row and would read past the end if
  // there were fewer.
  ASSERT_EQ(s.devices.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    const auto& d = s.devices[i];
    const auto& app = d.settings["appSetting"];
    EXPECT_EQ(d.data_id, rows[i].data_id);
    EXPECT_EQ(drelk_host::slave_of(s, d), rows[i].slave);
    EXPECT_EQ(app["index"].asInt(), rows[i].index);
    EXPECT_EQ(app["meter"].asInt(), rows[i].meter);
    EXPECT_EQ(app["b_mode"].asInt(), 2);
    EXPECT_EQ(d.cache, "./cache-" + std::to_string(rows[i].data_id) + ".bin");
  }
}

TEST(ScanSite, TcpLineNamesTheGateway) {
  const auto site =
      drelk_host::scan_site({"", "10.0.0.5:502"}, {{7, std::nullopt, 1, 1, 3, std::nullopt}}, "s");
  const auto loaded = drelk_host::site_from_json(site.doc, ".");
  EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
  EXPECT_EQ(loaded.site.line.kind, drelk_host::LineKind::tcp);
  EXPECT_EQ(loaded.site.line.tcp_node, "10.0.0.5");
  EXPECT_EQ(loaded.site.line.tcp_service, "502");
  // A controller with no turnaround measured leaves the key out of the file instead of writing a
  // 0.
  EXPECT_FALSE(site.doc["line"].isMember("turnaround_ms"));
  ASSERT_EQ(loaded.site.devices.size(), 1u);
  EXPECT_EQ(drelk_host::slave_of(loaded.site, loaded.site.devices[0]), 7);
}

// What a terminal kept of the framing asked for, part by part.
TEST(ScanPort, FramingLostPartByPart) {
  // Asks for 19200 8E2: PARENB without PARODD means even parity, and CSTOPB means two stop bits.
  // Gaining PARODD therefore counts as losing the parity, just as dropping PARENB does. Several
  // losses are joined with "and" into one text.
  termios asked{};
  asked.c_cflag = CS8 | PARENB | CSTOPB;
  cfsetospeed(&asked, B19200);
  struct Case {
    tcflag_t cflag;
    speed_t speed;
    std::string lost;
  } cases[] = {
      {CS8 | PARENB | CSTOPB, B19200, ""},
      {CS8 | CSTOPB, B19200, "parity"},
      {CS8 | PARENB | PARODD | CSTOPB, B19200, "parity"},
      {CS7 | PARENB | CSTOPB, B19200, "data bits"},
      {CS8 | PARENB, B19200, "stop bits"},
      {CS8, B9600, "parity and stop bits and speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lost);
    termios got{};
    // Set the flags before the speed: on Linux the speed can be kept in bits of c_cflag, and
    // assigning the flags afterwards would wipe it.
    got.c_cflag = c.cflag;
    cfsetospeed(&got, c.speed);
    EXPECT_EQ(drelk_host::framing_lost(asked, got), c.lost);
  }
}

}  // namespace
