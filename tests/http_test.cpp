// The HTTP side's rules: which answer a request gets, the address --http
// takes, the history ring, the metrics text (checked by promtool too) and
// the server's bounds over a real socket.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "api.h"
#include "history.h"
#include "http_client.h"
#include "http_server.h"
#include "metrics.h"
#include "quantities.h"
#include "routes.h"
#include "site_state.h"
#include "workdir.h"

namespace {

using drelk_http::Endpoint;
using drelk_http::Sample;
using namespace std::chrono_literals;

// One request and the route it must get. The uri is a std::string built with an explicit length
// where needed, since some targets hold a NUL byte that a C string would end at. In rows with
// Endpoint::refused the last two numbers only fill the row and are not compared.
struct RouteCase {
  const char* method;
  std::string uri;
  int status;
  Endpoint endpoint;
  unsigned data_id;
  // The minutes of history asked for: 1 to 60 are taken, and 60 is what a route carries when the
  // query names none.
  unsigned minutes;
};

// Calls route_of() directly, with no socket, so the rules are tested on the raw bytes of the
// target. The rows pin the edges: 4294967295 is the largest data ID taken and one more is a 404,
// "07" is refused although it would read as 7, and a query of 65 characters is a 400 even on
// /metrics, which takes other queries.
TEST(HttpRoutes, AnswerEachRequestByItsMethodAndRawUri) {
  const std::vector<RouteCase> cases = {
      {"GET", "/", 200, Endpoint::page, 0, 60},
      {"GET", "/metrics", 200, Endpoint::metrics, 0, 60},
      {"GET", "/metrics?scraper=1", 200, Endpoint::metrics, 0, 60},
      {"GET", "/api/site", 200, Endpoint::site, 0, 60},
      {"GET", "/api/devices/7", 200, Endpoint::device, 7, 60},
      {"GET", "/api/devices/4294967295", 200, Endpoint::device, 4294967295u, 60},
      {"GET", "/api/devices/7/history", 200, Endpoint::history, 7, 60},
      {"GET", "/api/devices/7/history?minutes=5", 200, Endpoint::history, 7, 5},
      {"GET", "/api/devices/7/history?minutes=60", 200, Endpoint::history, 7, 60},
      // methods other than GET
      {"POST", "/metrics", 405, Endpoint::refused, 0, 60},
      {"HEAD", "/", 405, Endpoint::refused, 0, 60},
      {"PUT", "/api/site", 405, Endpoint::refused, 0, 60},
      {"DELETE", "/api/devices/1", 405, Endpoint::refused, 0, 60},
      // paths of nobody
      {"GET", "/index.html", 404, Endpoint::refused, 0, 60},
      {"GET", "/api", 404, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/", 404, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/07", 404, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/-1", 404, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/4294967296", 404, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/1/values", 404, Endpoint::refused, 0, 60},
      {"GET", "/metrics/", 404, Endpoint::refused, 0, 60},
      // traversal, encoded or not, and what no path of ours holds
      {"GET", "/..", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/../etc/passwd", 400, Endpoint::refused, 0, 60},
      {"GET", "/%2e%2e/etc/passwd", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/1%2F..%2F..", 400, Endpoint::refused, 0, 60},
      {"GET", "/%2Fetc%2Fpasswd", 400, Endpoint::refused, 0, 60},
      {"GET", "//etc/passwd", 400, Endpoint::refused, 0, 60},
      {"GET", "/api\\site", 400, Endpoint::refused, 0, 60},
      {"GET", "http://example/metrics", 400, Endpoint::refused, 0, 60},
      {"GET", "", 400, Endpoint::refused, 0, 60},
      // control bytes, hidden in the query too: a reader of C strings would see another target
      {"GET", std::string("/api/site\0/x", 12), 400, Endpoint::refused, 0, 60},
      {"GET", std::string("/api/site\0", 10), 400, Endpoint::refused, 0, 60},
      {"GET", "/metrics?a=\x01", 400, Endpoint::refused, 0, 60},
      {"GET", "/metrics?a=\x7f", 400, Endpoint::refused, 0, 60},
      {"GET", "/metrics?a=\tb", 400, Endpoint::refused, 0, 60},
      // the history's query
      {"GET", "/api/devices/7/history?minutes=0", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/7/history?minutes=61", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/7/history?minutes=-5", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/7/history?minutes=", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/7/history?minutes=5&x=1", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/7/history?hours=1", 400, Endpoint::refused, 0, 60},
      {"GET", "/api/devices/7/history?minutes=" + std::string(70, '1'), 400, Endpoint::refused, 0,
       60},
      {"GET", "/metrics?" + std::string(65, 'a'), 400, Endpoint::refused, 0, 60},
      {"GET", "/" + std::string(600, 'a'), 400, Endpoint::refused, 0, 60},
  };
  for (const auto& c : cases) {
    // The target is cut to 80 characters because one row is over 600 long and would swamp the
    // message of a failure.
    SCOPED_TRACE(std::string(c.method) + " " + c.uri.substr(0, 80));
    const auto r = drelk_http::route_of(c.method, c.uri);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.endpoint, c.endpoint);
    // A refusal must give a reason, but its wording is left open here. The loop goes on before
    // data_id and minutes are compared, as they mean nothing for a refused request.
    if (c.endpoint == Endpoint::refused) {
      EXPECT_FALSE(r.why.empty());
      continue;
    }
    EXPECT_EQ(r.data_id, c.data_id);
    EXPECT_EQ(r.minutes, c.minutes);
  }
}

// Port 0 is taken as valid: it lets the system choose a free port, which the server tests below
// depend on. An IPv6 address needs its brackets, so "[::1]:80" is split into "::1" and 80 while
// "::1:80" is refused.
TEST(HttpAddress, BarePortIsLoopbackOnlyAndOthersAreNamed) {
  struct Case {
    const char* text;
    const char* node;  // null: refused
    int port;
  };
  const Case cases[] = {
      {"9100", "127.0.0.1", 9100},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:9100", "0.0.0.0", 9100},
      {"[::1]:80", "::1", 80},
      {"65535", "127.0.0.1", 65535},
      {"65536", nullptr, 0},
      {"-1", nullptr, 0},
      {"", nullptr, 0},
      {"host:", nullptr, 0},
      {":80", nullptr, 0},
      {"80x", nullptr, 0},
      {"[::1]80", nullptr, 0},
      {"127.0.0.1:9100:1", nullptr, 0},  // no name to look up
      {"::1:80", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The refused rows have to leave the loop here, before their null node would be compared with
    // the parsed one.
    if (!c.node) {
      EXPECT_THROW(drelk_http::http_address(c.text), std::invalid_argument);
      continue;
    }
    const auto a = drelk_http::http_address(c.text);
    EXPECT_EQ(a.node, c.node);
    EXPECT_EQ(a.port, c.port);
  }
}

drelk_http::HistoryValues values_of(float first) {
  // The braces set every member to 0, so a sample made here differs from another only in its first
  // value, which the ring tests use to tell rounds apart.
  drelk_http::HistoryValues v{};
  v[0] = first;
  return v;
}

// Feeds two hours of rounds, one a second, into a ring that keeps one hour in slots of ten
// seconds, that is 3600 / 10 = 360 slots. The second hour therefore has to overwrite the first in
// place, with no allocation and no move of the storage.
TEST(HistoryRing, KeepsTheLastRoundOfEachSlotForAnHourInFixedMemory) {
  drelk_http::HistoryRing ring;
  const Sample* storage = ring.storage();
  const std::int64_t start = 1'700'000'000;  // a multiple of the slot
  const std::int64_t seconds = 2 * 3600;
  // The two counts enclose the loop and nothing else: a statement put between them that allocates,
  // such as a SCOPED_TRACE with a built string, would be counted as the ring's.
  const auto before = drelk_test::alloc_counts();
  for (std::int64_t t = 0; t < seconds; ++t) ring.add(start + t, values_of(static_cast<float>(t)));
  const auto after = drelk_test::alloc_counts();
  EXPECT_EQ(after.blocks, before.blocks) << "a round allocated";
  EXPECT_EQ(ring.storage(), storage);
  ASSERT_EQ(ring.size(), drelk_http::HistoryRing::kSlots);

  // The bound is itself the start of a slot. For i = 0 the expected sample is t = 3600 + 0 + 9 =
  // 3609, and for i = 359 it is 3600 + 3590 + 9 = 7199, the last round added. A float holds these
  // whole numbers exactly, so the values can be compared for equality.
  const auto hour = ring.since(start + seconds - 3600);
  ASSERT_EQ(hour.size(), drelk_http::HistoryRing::kSlots);
  for (std::size_t i = 0; i < hour.size(); ++i) {
    SCOPED_TRACE(i);
    // each slot holds the last second of its ten, oldest first
    const std::int64_t t = seconds - 3600 + static_cast<std::int64_t>(i) * 10 + 9;
    EXPECT_EQ(hour[i].time, start + t);
    EXPECT_EQ(hour[i].values[0], static_cast<float>(t));
  }
  // From t = 6900 on there are 300 / 10 = 30 slots. Asking from t = 7200, one second after the
  // last round, gives none.
  const auto five = ring.since(start + seconds - 300);
  EXPECT_EQ(five.size(), 30u);
  EXPECT_TRUE(ring.since(start + seconds).empty());
}

// Slots are cut at multiples of ten seconds, not counted from the first round: 100 and 105 fall
// into one slot, 110 into the next. The sample kept shows the time of the round that replaced,
// 105, and not the start of its slot.
TEST(HistoryRing, ARingNotYetFullShowsWhatItHas) {
  drelk_http::HistoryRing ring;
  EXPECT_TRUE(ring.since(0).empty());
  ring.add(100, values_of(1));
  ring.add(105, values_of(2));  // same ten seconds: replaces
  ring.add(110, values_of(3));
  const auto all = ring.since(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].time, 105);
  EXPECT_EQ(all[0].values[0], 2.0f);
  EXPECT_EQ(all[1].values[0], 3.0f);
}

// History values with the members named set, the others 0.
drelk_http::HistoryValues values_at(const std::map<std::string, float>& set) {
  // Position k of the history values belongs to the record member with index kMembers[k], and the
  // glossary gives that member's key. The lookup goes from the values to the names, so a name in
  // the set that matches no history member is passed over without a word.
  static constexpr auto kMembers = drelk_http::history_members();
  drelk_http::HistoryValues values{};
  for (std::size_t k = 0; k < values.size(); ++k) {
    const auto it = set.find(drelk_glossary::kMemberGlosses[kMembers[k]].key);
    if (it != set.end()) values[k] = it->second;
  }
  return values;
}

// Two devices as the host tells of them: health as the host keeps it,
// an alarm, a report, the line's and the broker's counters.
drelk_http::SiteState two_devices() {
  drelk_http::SiteState site;
  site.version = "1.2.3";
  site.name = "north-1";
  Json::CharReaderBuilder builder;
  // A mistake in the test's own JSON shows up as a failure with the parser's message. It is EXPECT
  // and not ASSERT because ASSERT returns without a value, which a lambda that returns one cannot
  // do.
  auto parse = [&](const std::string& text) {
    Json::Value v;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << errors;
    return v;
  };
  // The numbers of this device agree with each other, so keep them so when changing one: 70 ok and
  // 1 exception make the 71 replies, the buckets 1 + 0 + 60 + 10 + 0 also make 71, and 2840 ms /
  // 71 is the mean of 40. The buckets here are separate counts, not running totals.
  auto& a = site.devices[1];
  a.data_id = 1;
  a.slave = 3;
  a.rounds_ended = 5;
  a.rounds_completed = 4;
  a.last_completed = 1'700'000'123;
  a.health =
      parse(R"({"state": "degraded", "total": {"ok": 70, "failed": {"timeout": 6, "exception": 1},
      "exceptions": {"2": 1}}, "latency": {"replies": 71, "mean_ms": 40, "total_ms": 2840,
      "buckets_ms": {"10": 1, "20": 0, "50": 60, "100": 10, "more": 0}}})");
  // The name holds quotes and characters beyond ASCII so that the metrics test sees it escaped
  // inside a label, with the UTF-8 left as it is.
  a.alarms["烟感\"告警\""] = {"烟感\"告警\"", 2, true, "smoke"};
  a.reports["12080001"] = 21.5f;
  // 65543 is more than 16 bits hold, so a run time cut to one register would show up as 7.
  a.values = values_at({{"outdoor_temperature", 25.3f},
                        {"outdoor_humidity", 65.5f},
                        {"indoor_pm25", 35},
                        {"meter_active_power", 1.5f},
                        {"phase_a_current", 0.1f},
                        {"total_run_time", 65543},
                        {"auto_clean_duration", 10}});
  // A device with a round ended but none completed, and with no health, values or alarms. It
  // stands for what has to be shown by default: the state unknown, every outcome at 0 and no
  // readings.
  auto& b = site.devices[20];
  b.data_id = 20;
  b.slave = 4;
  b.rounds_ended = 1;
  site.devices[30].data_id = 30;  // joined, no round ended yet
  // The line's keys differ from the outcome labels they are served under: crc_errors becomes "crc"
  // and port_errors "port", and the exceptions are summed over their codes, 1 + 2 = 3.
  site.line = parse(R"({"requests": 90, "replies": 80, "timeouts": 6, "crc_errors": 1,
      "exceptions": {"2": 1, "4": 2}, "wrong_slave": 0, "bad_replies": 0, "invalid": 0,
      "port_errors": 3, "reconnects": 1, "late_replies": 2})");
  site.mqtt = parse(R"({"connected": true, "sent": 12, "queued": 2, "in_flight": 1,
      "connections": 1, "dropped": {"state": 0, "alarm": 3}})");
  return site;
}

// Looks for whole sample lines in the text made from two_devices(), so the expected numbers follow
// from that function and have to change with it.
TEST(HttpMetrics, ShowWhatTheHostKeepsUnderPrometheusNames) {
  const std::string text = drelk_http::metrics_text(two_devices());
  // The labels common to a device's samples, without the closing brace, so that each line below
  // can append its own label or end the set.
  const std::string d1 = R"(site="north-1",device="1",slave="3")";
  const std::string d20 = R"(site="north-1",device="20",slave="4")";
  // Times are served in seconds and buckets as running totals: the 10, 20 and 50 ms counts 1, 0
  // and 60 give 61 at le="0.05", and the 2840 ms total gives 2.84. The "stopped" rounds are the
  // ended less the completed, 5 - 4 = 1. The run time is 65543 h * 3600 = 235954800 s.
  const std::vector<std::string> lines = {
      R"(drelk_build_info{site="north-1",version="1.2.3"} 1)",
      "drelk_device_state{" + d1 + R"(,state="degraded"} 1)",
      "drelk_device_state{" + d1 + R"(,state="online"} 0)",
      "drelk_device_state{" + d20 + R"(,state="unknown"} 1)",
      "drelk_device_exchanges_total{" + d1 + R"(,outcome="ok"} 70)",
      "drelk_device_exchanges_total{" + d1 + R"(,outcome="timeout"} 6)",
      "drelk_device_exchanges_total{" + d1 + R"(,outcome="exception"} 1)",
      "drelk_device_reply_latency_seconds_bucket{" + d1 + R"(,le="0.01"} 1)",
      "drelk_device_reply_latency_seconds_bucket{" + d1 + R"(,le="0.05"} 61)",
      "drelk_device_reply_latency_seconds_bucket{" + d1 + R"(,le="0.1"} 71)",
      "drelk_device_reply_latency_seconds_bucket{" + d1 + R"(,le="+Inf"} 71)",
      "drelk_device_reply_latency_seconds_sum{" + d1 + "} 2.84",
      "drelk_device_reply_latency_seconds_count{" + d1 + "} 71",
      "drelk_device_rounds_total{" + d1 + R"(,result="completed"} 4)",
      "drelk_device_rounds_total{" + d1 + R"(,result="stopped"} 1)",
      "drelk_device_last_completed_round_timestamp_seconds{" + d1 + "} 1700000123",
      "drelk_device_alarms_active{" + d1 + "} 1",
      "drelk_device_alarms_active{" + d20 + "} 0",
      "drelk_device_alarm_active{" + d1 + R"(,alarm="烟感\"告警\"",level="2"} 1)",
      "drelk_device_report_value{" + d1 + R"(,signal="12080001"} 21.5)",
      // the record's values in their base units, each the shortest decimal
      "drelk_temperature_celsius{" + d1 + R"(,member="outdoor_temperature"} 25.3)",
      "drelk_relative_humidity_ratio{" + d1 + R"(,member="outdoor_humidity"} 0.655)",
      "drelk_pm25_grams_per_cubic_meter{" + d1 + R"(,member="indoor_pm25"} 3.5e-05)",
      "drelk_power_watts{" + d1 + R"(,member="meter_active_power"} 1500)",
      "drelk_current_amperes{" + d1 + R"(,member="phase_a_current"} 0.1)",
      "drelk_duration_seconds{" + d1 + R"(,member="total_run_time"} 235954800)",
      "drelk_duration_seconds{" + d1 + R"(,member="auto_clean_duration"} 600)",
      R"(drelk_line_requests_total{site="north-1"} 90)",
      R"(drelk_line_exchanges_total{site="north-1",outcome="ok"} 80)",
      R"(drelk_line_exchanges_total{site="north-1",outcome="timeout"} 6)",
      R"(drelk_line_exchanges_total{site="north-1",outcome="crc"} 1)",
      R"(drelk_line_exchanges_total{site="north-1",outcome="port"} 3)",
      R"(drelk_line_exchanges_total{site="north-1",outcome="exception"} 3)",
      R"(drelk_line_port_errors_total{site="north-1"} 3)",
      R"(drelk_line_reconnects_total{site="north-1"} 1)",
      R"(drelk_line_late_replies_total{site="north-1"} 2)",
      R"(drelk_mqtt_connected{site="north-1"} 1)",
      R"(drelk_mqtt_queue_depth{site="north-1"} 2)",
      R"(drelk_mqtt_messages_dropped_total{site="north-1",kind="alarm"} 3)",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    // The newline on either side makes this a match of the whole line: without the last one, a
    // value of 1 would also be found in 10. The one in front also asks for some line before the
    // first sample.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find(R"(device="30")"), std::string::npos) << "a device with no round yet";
  EXPECT_EQ(text.find("drelk_temperature_celsius{" + d20), std::string::npos)
      << "a device with no record yet";
}

// The comparison is exact on purpose. 25.3f widened to double is 25.299999237060547, so
// base_value() has to go by the shortest decimal of the float and scale that: 0.1 %RH must give
// the double 0.001 and not a neighbour of it.
TEST(HttpMetrics, ReadingsInTheirBaseUnitsAreTheShortestDecimals) {
  struct Case {
    float reading;
    const char* unit;
    double expected;
  };
  const Case cases[] = {
      {25.3f, "°C", 25.3},  {-12.5f, "°C", -12.5},  {65.5f, "%RH", 0.655},   {99.9f, "%RH", 0.999},
      {0.1f, "%RH", 0.001}, {35, "µg/m³", 3.5e-05}, {1.5f, "kW", 1500},      {-1, "kW", -1000},
      {0.001f, "kW", 1},    {0.3f, "A", 0.3},       {65543, "h", 235954800}, {10, "min", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reading << " " << c.unit);
    const std::size_t q = drelk_http::quantity_index(c.unit);
    // quantity_index() gives kQuantityCount for a unit with no quantity, which is one past the end
    // of kQuantities. The ASSERT ends the test before that index is used.
    ASSERT_LT(q, drelk_http::kQuantityCount);
    EXPECT_EQ(drelk_http::base_value(c.reading, drelk_http::kQuantities[q]), c.expected);
  }
}

// The rows of a table of docs/http.md, from its marker on: its first
// three cells, backquotes taken off.
std::vector<std::vector<std::string>> documented_rows(const std::string& marker) {
  std::ifstream in(std::string(DRELK_SOURCE_DIR) + "/docs/http.md");
  std::vector<std::vector<std::string>> rows;
  bool table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) == 0) table = true;
    // Lines before the marker, and the table's heading and rule after it, are skipped because they
    // do not start with a backquoted cell. Once rows have been read, the first line of another
    // kind ends the table, so later tables of the page are not mixed in.
    if (!table || line.compare(0, 3, "| `") != 0) {
      if (table && !rows.empty()) break;
      continue;
    }
    std::vector<std::string> cells;
    // The leading bar is dropped first, or the split would give an empty cell in front.
    std::istringstream row(line.substr(1));
    for (std::string cell; cells.size() < 3 && std::getline(row, cell, '|');) {
      // Spaces and backquotes come off both ends. A cell of nothing else becomes empty: the first
      // erase clears it, and the second search then finds nothing, whose npos + 1 is 0.
      cell.erase(0, cell.find_first_not_of(" `"));
      cell.erase(cell.find_last_not_of(" `") + 1);
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

// Builds the rows from the glossary and compares them as a whole, so a missing row, an extra one
// or another order in docs/http.md fails. The order is that of history_members(), and a change of
// a key, a family or a unit has to be made in the document too.
TEST(HttpMetrics, TheDocumentationListsEveryPhysicalValue) {
  std::vector<std::vector<std::string>> expected;
  for (const std::size_t i : drelk_http::history_members()) {
    const auto& gloss = drelk_glossary::kMemberGlosses[i];
    const std::size_t q = drelk_http::quantity_index(gloss.unit);
    // Members whose unit has no physical quantity are not served as readings and so do not belong
    // in the table.
    if (q == drelk_http::kQuantityCount) continue;
    expected.push_back({gloss.key, drelk_http::kQuantities[q].family, gloss.unit});
  }
  EXPECT_EQ(documented_rows("<!-- the physical values:"), expected);
}

// The outcome labels of one family's samples, in the order served, with
// their values.
std::vector<std::pair<std::string, std::string>> outcomes(const std::string& text,
                                                          const std::string& series) {
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, series.size(), series) != 0) continue;
    // The 9 is the length of outcome=" with its quote, which puts `at` on the first character of
    // the label's value. From a line ending in outcome="timeout"} 6 the pair is "timeout" and "6".
    // The series passed in must be one whose samples carry this label.
    const auto at = line.find("outcome=\"") + 9;
    found.emplace_back(line.substr(at, line.find('"', at) - at), line.substr(line.rfind(' ') + 1));
  }
  return found;
}

// Both families must show the same nine outcomes in the same order, the ones that did not occur at
// 0. Comparing whole vectors also catches an outcome that is missing, doubled or new; a new one
// has to be added to the vocabulary and to the values of every case.
TEST(HttpMetrics, DeviceAndLineNameOutcomesAlikeEachFromZero) {
  const std::string text = drelk_http::metrics_text(two_devices());
  const std::vector<std::string> vocabulary = {"ok",          "invalid",   "port",
                                               "timeout",     "crc",       "exception",
                                               "wrong_slave", "bad_reply", "echo_mismatch"};
  struct Case {
    std::string series;
    std::vector<std::string> values;  // in the vocabulary's order
  };
  const Case cases[] = {
      {R"(drelk_device_exchanges_total{site="north-1",device="1",slave="3",)",
       {"70", "0", "0", "6", "0", "1", "0", "0", "0"}},
      // health not told yet: every outcome at 0 all the same
      {R"(drelk_device_exchanges_total{site="north-1",device="20",slave="4",)",
       {"0", "0", "0", "0", "0", "0", "0", "0", "0"}},
      {"drelk_line_exchanges_total{", {"80", "0", "3", "6", "1", "3", "0", "0", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    std::vector<std::pair<std::string, std::string>> expected;
    for (std::size_t i = 0; i < vocabulary.size(); ++i) {
      expected.emplace_back(vocabulary[i], c.values[i]);
    }
    EXPECT_EQ(outcomes(text, c.series), expected);
  }
}

// Gives the text to promtool, which has to be on the PATH, once for a site without devices and
// once for the full one, as a family without samples must be well formed too.
TEST(HttpMetrics, PassPromtoolsCheck) {
  drelk_test::ScopedWorkDir dir;
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "a site before its first round" : "two devices");
    const auto site = empty ? drelk_http::SiteState() : two_devices();
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the command below reads it. A named stream would still be open then, with
    // text left in its buffer.
    std::ofstream("metrics.txt") << drelk_http::metrics_text(site);
    FILE* check = ::popen("promtool check metrics < metrics.txt 2>&1", "r");
    ASSERT_NE(check, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, check)) said += buffer;
    EXPECT_EQ(::pclose(check), 0) << said;
    // The command's error output is joined to its standard output, so a remark by promtool fails
    // the test even when its exit status is 0.
    EXPECT_EQ(said, "");
  }
}

// The families the page on the metrics lists, in its table's order.
std::vector<std::string> documented_families() {
  std::ifstream in(std::string(DRELK_SOURCE_DIR) + "/docs/http.md");
  std::vector<std::string> names;
  bool table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<!-- the metrics:") == 0) table = true;
    if (!table) continue;
    // Blank lines between the marker and the table are allowed; the first one after a name has
    // been read ends the list.
    if (line.empty() && !names.empty()) break;
    // The 9 characters are the bar, a space, the backquote and "drelk_", and the name itself
    // starts at position 3, after the backquote.
    if (line.compare(0, 9, "| `drelk_") == 0)
      names.push_back(line.substr(3, line.find('`', 3) - 3));
  }
  return names;
}

// The families served are read from the "# TYPE " lines, whose name starts at position 7 and ends
// at the next space. The lists are compared in order, so a family added to the metrics needs its
// row at the same place in the document's table.
TEST(HttpMetrics, TheDocumentationListsEveryFamilyServed) {
  std::vector<std::string> served;
  std::istringstream text(drelk_http::metrics_text(two_devices()));
  for (std::string line; std::getline(text, line);) {
    if (line.compare(0, 7, "# TYPE ") == 0) served.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  EXPECT_EQ(documented_families(), served);
}

TEST(HttpMetrics, LabelValuesAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(drelk_http::label_value(in), out);
  }
}

// One DeviceState goes through all the steps, so each step's expectation builds on the ones before
// it and the steps cannot be reordered. A round that was stopped still changes the alarms, and one
// without reports leaves the earlier ones standing, as t1 at 20.5 after the second step shows.
TEST(HttpSiteState, ARoundsEndKeepsTheAlarmsActiveAndTheLastReports) {
  using drelk_host::AlarmChange;
  struct Step {
    std::vector<AlarmChange> alarms;  // told with the round, in order
    std::vector<drelk_host::ReportValue> reports;
    bool completed;
    std::vector<std::string> active;            // the alarms active after it
    std::map<std::string, float> last_reports;  // the reports kept after it
  };
  const std::vector<Step> steps = {
      {{{"smoke", 1, true, ""}}, {{"t1", 20.5f}}, true, {"smoke"}, {{"t1", 20.5f}}},
      {{{"water", 2, true, ""}, {"smoke", 1, false, ""}}, {}, false, {"water"}, {{"t1", 20.5f}}},
      {{{"smoke", 1, true, ""}, {"smoke", 1, false, ""}},
       {{"t1", 21.0f}, {"t2", 3.0f}},
       true,
       {"water"},
       {{"t1", 21.0f}, {"t2", 3.0f}}},
      {{{"water", 2, false, ""}}, {}, true, {}, {{"t1", 21.0f}, {"t2", 3.0f}}},
  };
  drelk_http::DeviceState d;
  drelk_host::DeviceCounts counts{5, 0, 0};
  std::int64_t t = 1000;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    const Step& s = steps[i];
    drelk_host::DeviceEvents::Round round;
    round.alarms = s.alarms;
    round.reports = s.reports;
    // The counts are the device's totals with this round already in them, so they are raised
    // before take_round() is given them.
    ++counts.rounds_ended;
    if (s.completed) ++counts.rounds_completed;
    drelk_http::take_round(d, round, counts, s.completed, ++t);
    std::vector<std::string> active;
    for (const auto& [name, a] : d.alarms) active.push_back(name);
    EXPECT_EQ(active, s.active);
    EXPECT_EQ(d.reports, s.last_reports);
    EXPECT_EQ(d.slave, 5);
    EXPECT_EQ(d.rounds_ended, counts.rounds_ended);
    EXPECT_EQ(d.last_round, t);
    EXPECT_EQ(d.last_round_completed, s.completed);
  }
  // t was raised once for each of the four steps and is 1004 here. This holds because the last
  // step is a completed one; the second step was stopped, which leaves 3 completed rounds.
  EXPECT_EQ(d.last_completed, t);  // the last round completed
  EXPECT_EQ(d.rounds_completed, 3u);
}

TEST(HttpApi, SiteRowsAndHistoryColumnsNameTheirMembers) {
  const auto site = drelk_http::site_json(two_devices(), 1'700'000'200);
  EXPECT_EQ(site["site"], "north-1");
  EXPECT_EQ(site["time"], 1'700'000'200);
  // Each state counted, those with none at 0.
  Json::Value summary;
  // Device 1 is degraded, and devices 20 and 30 have told no health and count as unknown. Device
  // 30 is counted and listed here although the metrics leave it out until its first round ends.
  summary["offline"] = 0;
  summary["degraded"] = 1;
  summary["unknown"] = 2;
  summary["online"] = 0;
  EXPECT_EQ(site["summary"], summary);
  ASSERT_EQ(site["devices"].size(), 3u);
  EXPECT_EQ(site["devices"][0]["state"], "degraded");
  EXPECT_EQ(site["devices"][0]["alarms"][0]["level"], 2);
  // A device that has completed no round gives null for the time, and not 0, which would read as a
  // date in 1970.
  EXPECT_EQ(site["devices"][1]["last_completed"], Json::Value());
  EXPECT_EQ(site["mqtt"]["sent"], 12);

  std::vector<Sample> samples(2);
  samples[0].time = 10;
  samples[0].values[0] = 25.3f;
  samples[1].time = 20;
  const auto h = drelk_http::history_json(7, 5, samples);
  ASSERT_EQ(h["members"].size(), drelk_http::kHistoryMemberCount);
  ASSERT_EQ(h["samples"].size(), 2u);
  // Each row is the sample's time followed by one value for each history member, so column k + 1
  // of a row belongs to entry k of "members".
  ASSERT_EQ(h["samples"][0].size(), drelk_http::kHistoryMemberCount + 1);
  EXPECT_EQ(h["samples"][0][0], 10);
  EXPECT_EQ(h["samples"][0][1].asDouble(), 25.3);  // the float's decimal, not its binary
}

// The server with a fixed answer, its bounds tightened so a test sees them
// act at once.
class HttpServerTest : public ::testing::Test {
 protected:
  // Each test gets a server of its own on a free port. The limits are tied to the tests below: 50
  // idle clients and one more stay under 60 connections, 60 held ones fill them, and a header of
  // 20000 bytes is well past the 8192 of memory.
  void SetUp() override {
    drelk_http::ServerLimits limits;
    limits.connections = 60;
    limits.memory_bytes = 8192;
    limits.idle_timeout_s = 1;
    server_ = std::make_unique<drelk_http::HttpServer>(
        drelk_http::http_address("0"),
        [](const drelk_http::Route&) {
          // The handler answers 200 whatever the route, so another status seen by a test was
          // decided by the server before the handler's answer counted.
          return drelk_http::Answer{200, "text/plain", "fine\n"};
        },
        limits);
  }
  int port() const { return server_->port(); }
  std::unique_ptr<drelk_http::HttpServer> server_;
};

TEST_F(HttpServerTest, RefusalsComeOverTheWireWithTheirStatus) {
  struct Case {
    std::string method, target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/metrics", 200},
      {"POST", "/metrics", 405},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", 400},
      {"GET", "/../../etc/passwd", 400},
      {"GET", "/etc/passwd", 404},
      {"GET", "/api/devices/1/history?minutes=" + std::string(100, '9'), 400},
      // the server itself ends the target at a NUL: what hid behind it is still seen
      {"GET", std::string("/metrics\0/x", 11), 400},
      {"GET", std::string("/metrics\0", 9), 400},
      {"GET", "/metrics?a=\x01", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 60));
    const auto r = drelk_test::http_get(port(), c.target, c.method);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 405) {
      EXPECT_NE(r.headers.find("\r\nAllow: GET"), std::string::npos);
    }
    // No page of ours may be framed by another site's.
    EXPECT_NE(r.headers.find("\r\nX-Frame-Options: DENY"), std::string::npos);
    EXPECT_NE(r.headers.find("frame-ancestors 'none'"), std::string::npos);
    if (c.status == 200) {
      EXPECT_EQ(r.body, "fine\n");
    }
  }
}

TEST_F(HttpServerTest, APostBodyIsNeverWaitedFor) {
  // A body announced and never sent: the refusal comes at once.
  const auto r = drelk_test::http_request(
      port(), "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
  EXPECT_EQ(r.status, 405);
}

TEST_F(HttpServerTest, AHeaderPastTheBoundIsRefused) {
  const auto r = drelk_test::http_request(
      port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  // Any 4xx will do: what matters is that the client is told it is at fault, not which code is
  // used.
  EXPECT_GE(r.status, 400);
  EXPECT_LT(r.status, 500);
}

TEST_F(HttpServerTest, AStalledClientIsClosedAndOthersAreServedMeanwhile) {
  drelk_test::HttpConnection stalled(port());
  // The blank line that ends a request head is left out, so the server goes on waiting for more.
  // The other client is served first and the close awaited after, since awaiting it first would
  // leave no stalled client to be served beside.
  ASSERT_TRUE(stalled.send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));  // never ends
  EXPECT_EQ(drelk_test::http_get(port(), "/metrics").status, 200);
  EXPECT_TRUE(stalled.closed_within(10s));
}

TEST_F(HttpServerTest, FiftyIdleConnectionsHoldNobodyAndAreClosed) {
  std::vector<std::unique_ptr<drelk_test::HttpConnection>> idle;
  for (int i = 0; i < 50; ++i) {
    // The second argument is the address the client connects from. It varies with i because the
    // server also limits the connections of one address, and this test is about idle ones and not
    // about that share.
    idle.push_back(std::make_unique<drelk_test::HttpConnection>(port(), drelk_test::loopback(i)));
  }
  EXPECT_EQ(drelk_test::http_get(port(), "/metrics").status, 200);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(idle[i]->closed_within(10s));
  }
}

TEST_F(HttpServerTest, PastTheLimitAClientWaitsForAnIdleOneToBeClosed) {
  std::vector<std::unique_ptr<drelk_test::HttpConnection>> held;
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<drelk_test::HttpConnection>(port(), drelk_test::loopback(i)));
  }
  // The limit reached, one more is taken once the idle ones are closed.
  drelk_test::HttpConnection extra(port());
  // The request waits until a place is free, which takes about the idle timeout of 1 s.
  // "Connection: close" has the server end the connection after its answer, so read_all() need not
  // run to its 20 s.
  extra.send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(drelk_test::parse_reply(extra.read_all(20s)).status, 200);
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(held[i]->closed_within(10s));
  }
}

// A client that trickles its request head, a byte each time it is given
// the turn, and never ends it.
class Trickler {
 public:
  Trickler(int port, const std::string& from) : c_(port, from) {}
  // Sends the next byte; false once the server has closed the connection.
  bool trickle() {
    const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    // Past the fixed text each byte is one more "a" of the X-Slow value, so the head stays valid
    // and unfinished for as long as the client goes on.
    const char next = sent_ < head.size() ? head[sent_] : 'a';
    ++sent_;
    return c_.send(std::string(1, next));
  }

 private:
  drelk_test::HttpConnection c_;
  std::size_t sent_ = 0;
};

TEST(HttpServer, TricklingClientsOfOneAddressHoldNobodyElse) {
  // The limits the host runs with.
  drelk_http::HttpServer server(drelk_http::http_address("0"), [](const drelk_http::Route&) {
    return drelk_http::Answer{200, "text/plain", "fine\n"};
  });
  std::vector<std::unique_ptr<Trickler>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<Trickler>(server.port(), "127.0.0.2"));
  }
  for (int round = 0; round < 5; ++round) {
    std::size_t open = 0;
    for (auto& t : slow) open += t->trickle() ? 1 : 0;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(open) + " trickling");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(drelk_test::http_get(server.port(), "/metrics").status, 200);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_LT(waited.count(), 1000) << "ms for an answer";
  }
  // Those past the address's share were closed when they came: a byte
  // after the close is refused. The server's answers pace the asking.
  std::size_t open = slow.size();
  // A send to a connection the server has closed can still succeed once, and only a later one
  // fails, so one pass may count too many as open. The passes are repeated until 8 or fewer are
  // left, or 100 have been made.
  for (int round = 0; round < 100 && open > 8; ++round) {
    open = 0;
    for (auto& t : slow) open += t->trickle() ? 1 : 0;
    ASSERT_EQ(drelk_test::http_get(server.port(), "/metrics").status, 200);
  }
  EXPECT_LE(open, 8u);
}

// Shows that the deadline counts from the start of a head and is not put off by new bytes, and
// that it applies anew to the second request on a connection.
TEST(HttpServer, AHeadTrickledPastItsDeadlineIsCut) {
  drelk_http::ServerLimits limits;
  limits.head_deadline = 300ms;  // the silence allowed stays 10 s
  drelk_http::HttpServer server(
      drelk_http::http_address("0"),
      [](const drelk_http::Route&) {
        return drelk_http::Answer{200, "text/plain", "fine\n"};
      },
      limits);
  struct Case {
    const char* what;
    std::string before;  // sent whole before the trickle
  };
  const Case cases[] = {
      {"a first head", ""},
      {"the next head on a kept-alive connection", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drelk_test::HttpConnection client(server.port());
    client.send(c.before);
    const auto opened = std::chrono::steady_clock::now();
    bool cut = false;
    // A byte every 50 ms, never silent long enough for the idle timeout.
    while (!cut && std::chrono::steady_clock::now() - opened < 5s) {
      // Waiting for the close also paces the trickle: each pass sends a byte and then waits up to
      // 50 ms, so about six bytes go out before the 300 ms are over.
      cut = !client.send("a") || client.closed_within(50ms);
    }
    EXPECT_TRUE(cut);
  }
}

// 300 requests against a limit of 60 connections can succeed only if each finished one gives its
// place back.
TEST_F(HttpServerTest, AFloodIsServedOneAfterAnother) {
  for (int i = 0; i < 300; ++i) {
    const auto r = drelk_test::http_get(port(), "/metrics");
    ASSERT_EQ(r.status, 200) << "request " << i;
  }
}

TEST(HttpServer, APortInUseIsNamed) {
  // Neither server is asked for anything, so both do without a handler. The port the first was
  // given is read back to build an address known to be taken, and the second has to fail in its
  // constructor.
  drelk_http::HttpServer first(drelk_http::http_address("0"), {});
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  try {
    drelk_http::HttpServer second(drelk_http::http_address(address), {});
    FAIL() << "a second server listened on " << address;
  } catch (const drelk_http::HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot listen on " + address + ": address already in use");
  }
}

}  // namespace
