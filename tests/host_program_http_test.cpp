// drelk-host --http: a site of three simulated controllers served while it
// runs, read over the wire, scraped by a real Prometheus and shown in a
// headless Chromium.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "http_client.h"
#include "mosquitto_broker.h"
#include "workdir.h"

#ifndef DRELK_HOST_PROGRAM
#define DRELK_HOST_PROGRAM "drelk-host"
#endif
#ifndef DRELK_SIM_PROGRAM
#define DRELK_SIM_PROGRAM "drelk-sim"
#endif
#ifndef DRELK_ARTIFACT_DIR
// Where the Chromium test leaves its screenshot. Undefined by the build, it is the current
// directory at the time the test runs.
#define DRELK_ARTIFACT_DIR "."
#endif

namespace {

using drelk_test::Child;
using drelk_test::write_file;
using namespace std::chrono_literals;

// Malformed text is told as a non-fatal failure with the parser's errors and the first 200
// characters; the caller then goes on with whatever was parsed.
Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << errors << text.substr(0, 200);
  return v;
}

// The program of that name on PATH; empty when there is none.
std::string on_path(const std::string& name) {
  // Directories are tried in PATH order, so the first match wins as in a shell. The fallback
  // matters because a std::string cannot be built from the null that getenv gives for an unset
  // variable.
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string path = dir + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A port nobody listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port; getsockname then writes
  // the chosen one back into `a`.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Three controllers at slaves 1 to 3 on the built-in simulator.
void write_site(const std::string& extra = "") {
  // `extra` goes in verbatim ahead of "devices", so a non-empty one must be whole members with a
  // trailing comma, such as "http": "70000", with its quotes.
  std::string devices;
  for (int id = 1; id <= 3; ++id) {
    if (!devices.empty()) devices += ", ";
    // One number serves as data_id, slave and index, so the tests can expect device 2 at slave 2.
    // The three closing braces end appSetting, settings and the device.
    devices += R"({"data_id": )" + std::to_string(id) + R"(, "slave": )" + std::to_string(id) +
               R"(, "settings": {"appSetting": {"index": )" + std::to_string(id) + "}}}";
  }
  write_file("site.json",
             R"({"line": {"serial": "ttyUSB0"}, )" + extra + R"("devices": [)" + devices + "]}");
}

// The host serving the site on a free port, every device past its third
// round: the outputs hear of a round just after its line is written.
class ServedSite {
 public:
  // Needs site.json written beforehand. Failures throw, since gtest's ASSERT macros cannot be used
  // in a constructor.
  explicit ServedSite(const std::vector<std::string>& more = {})
      : host_(DRELK_HOST_PROGRAM, args(more)) {
    const std::string serving = "drelk-host: http: serving on 127.0.0.1:";
    if (!host_.wait_for(serving, 30s)) throw std::runtime_error("not serving: " + host_.err);
    // The text up to the colon may arrive before the port's digits do; waiting for the line's end,
    // searched from that text on, keeps atoi from reading half a number.
    host_.wait_for("\n", 5s, host_.err.find(serving));
    port_ = std::atoi(host_.err.c_str() + host_.err.find(serving) + serving.size());
    if (!host_.wait_for("device 3: round 3 completed", 60s)) {
      throw std::runtime_error("no rounds: " + host_.err);
    }
  }
  int port() const { return port_; }
  Child& host() { return host_; }
  // Waits for the host's next line of output, which comes with every round.
  bool next_round() { return host_.wait_for("\n", 10s, host_.err.size()); }

 private:
  // Static because it runs while host_ is being initialised, before the object is complete. Port 0
  // has the system choose a port, which the constructor reads from the host's output; `more`
  // follows the common options.
  static std::vector<std::string> args(const std::vector<std::string>& more) {
    std::vector<std::string> all = {"--site",     "site.json", "--simulate",
                                    "--interval", "0.05",      "--delay-scale",
                                    "0",          "--http",    "0"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  Child host_;
  int port_ = 0;
};

class HostProgramHttp : public ::testing::Test {
 protected:
  HostProgramHttp() { write_site(R"("name": "north-1", )"); }
  drelk_test::ScopedWorkDir dir;
};

TEST_F(HostProgramHttp, ServesMetricsAndTheSiteWhileItRuns) {
  ServedSite site;
  const auto metrics = drelk_test::http_get(site.port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.headers.find("text/plain; version=0.0.4"), std::string::npos);
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    const std::string d =
        "site=\"north-1\",device=\"" + std::to_string(id) + "\",slave=\"" + std::to_string(id);
    EXPECT_TRUE(std::regex_search(metrics.body, std::regex("\ndrelk_device_rounds_total\\{" + d +
                                                           "\",result=\"completed\"\\} [2-9]")))
        << metrics.body;
  }
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    const std::string d =
        "site=\"north-1\",device=\"" + std::to_string(id) + "\",slave=\"" + std::to_string(id);
    EXPECT_NE(metrics.body.find("\ndrelk_device_state{" + d + "\",state=\"online\"} 1\n"),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(
        metrics.body,
        std::regex("\ndrelk_device_reply_latency_seconds_count\\{" + d + "\"\\} [1-9]")));
  }
  write_file("scrape.txt", metrics.body);
  EXPECT_EQ(std::system("promtool check metrics < scrape.txt"), 0);

  const Json::Value s = parse(drelk_test::http_get(site.port(), "/api/site").body);
  EXPECT_EQ(s["site"], "north-1");
  ASSERT_EQ(s["devices"].size(), 3u) << s.toStyledString();
  for (const auto& d : s["devices"]) {
    SCOPED_TRACE(d.toStyledString());
    EXPECT_GE(d["rounds"]["completed"].asUInt(), 2u);
    EXPECT_EQ(d["state"], "online");
    EXPECT_EQ(d["why"], "answering");
    EXPECT_TRUE(d["last_completed"].isIntegral());
    EXPECT_EQ(d["values"]["outdoor_temperature"]["unit"], "°C");
    EXPECT_TRUE(d["values"]["run_state"]["english"].isString());
  }

  const Json::Value device = parse(drelk_test::http_get(site.port(), "/api/devices/2").body);
  EXPECT_EQ(device["device"], 2);
  EXPECT_EQ(device["slave"], 2);
  EXPECT_GT(device["values"].size(), 70u);
  const Json::Value history =
      parse(drelk_test::http_get(site.port(), "/api/devices/2/history?minutes=5").body);
  ASSERT_GE(history["samples"].size(), 1u);
  EXPECT_EQ(history["samples"][0].size(), history["members"].size() + 1);

  EXPECT_EQ(drelk_test::http_get(site.port(), "/api/devices/9").status, 404);
  EXPECT_EQ(drelk_test::http_get(site.port(), "/api/site", "POST").status, 405);

  // The page loads nothing: no address but the SVG namespace, no file.
  const auto page = drelk_test::http_get(site.port(), "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(std::regex_search(page.body, std::regex(R"(\b(src|href)\s*=)")));
  EXPECT_FALSE(std::regex_search(page.body, std::regex(R"(https?://(?!www\.w3\.org/2000/svg))")));

  site.host().signal(SIGINT);
  EXPECT_EQ(site.host().finish(), 0) << site.host().err;
}

TEST_F(HostProgramHttp, AddressesItCannotServeOnAreRefused) {
  // A port in use: the host does not start.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &size);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  struct Case {
    std::vector<std::string> args;
    const char* site_extra;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--http", in_use}, "", 1, "cannot listen on " + in_use + ": address already in use"},
      {{"--http", "65536"}, "", 2, "--http: port 65536 is not from 0 to 65535"},
      {{"--http", "host:"}, "", 2, "--http: the port is missing"},
      // A bad argument, not a name the resolver cannot find.
      {{"--http", in_use + ":1"},
       "",
       2,
       "--http: expected [HOST:]PORT (an IPv6 address in brackets), got " + in_use + ":1"},
      {{}, R"("http": "70000", )", 1, "drelk-host: http: port 70000 is not from 0 to 65535"},
      {{}, R"("http": 8080, )", 1, "http: not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    write_site(c.site_extra);
    std::vector<std::string> args = {"--site", "site.json", "--simulate", "--rounds", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child host(DRELK_HOST_PROGRAM, args);
    EXPECT_EQ(host.finish(), c.status) << host.err;
    EXPECT_NE(host.err.find(c.said), std::string::npos) << host.err;
  }
  ::close(taken);
}

// The port has to be in the file before the host starts, so it is picked here instead of being
// read from the host's output.
TEST_F(HostProgramHttp, TheSiteFileNamesWhereToServe) {
  const int port = free_port();
  write_site(R"("http": ")" + std::to_string(port) + R"(", )");
  Child host(DRELK_HOST_PROGRAM,
             {"--site", "site.json", "--simulate", "--interval", "0.05", "--delay-scale", "0"});
  // The newline makes the match cover the whole port: 8080 would otherwise also be found in 80801.
  ASSERT_TRUE(host.wait_for("serving on 127.0.0.1:" + std::to_string(port) + "\n", 30s))
      << host.err;
  EXPECT_EQ(drelk_test::http_get(port, "/api/site").status, 200);
}

// The MQTT output's counters as it keeps them.
TEST_F(HostProgramHttp, MetricsShowTheBrokerOutput) {
  drelk_test::MosquittoBroker broker;
  broker.start();
  ServedSite site({"--mqtt", broker.url(), "--mqtt-prefix", "served"});
  const std::string of_site = R"({site="north-1"})";
  const std::regex sent("\ndrelk_mqtt_messages_sent_total\\{site=\"north-1\"\\} [1-9]");
  const auto all_told = [&](const std::string& metrics) {
    return std::regex_search(metrics, sent) &&
           metrics.find("\ndrelk_mqtt_connected" + of_site + " 1\n") != std::string::npos;
  };
  std::string metrics;
  // Until every device's session is open and the broker has acknowledged
  // a message; the rounds pace the asking.
  for (int i = 0; i < 1000 && !all_told(metrics); ++i) {
    ASSERT_TRUE(site.next_round()) << site.host().err;
    metrics = drelk_test::http_get(site.port(), "/metrics").body;
  }
  EXPECT_TRUE(all_told(metrics)) << metrics;
  EXPECT_NE(metrics.find("\ndrelk_mqtt_connections_total" + of_site + " 3\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\ndrelk_mqtt_queue_depth" + of_site + " "), std::string::npos) << metrics;
}

TEST_F(HostProgramHttp, PrometheusScrapesEveryDevice) {
  const std::string prometheus = on_path("prometheus");
  ASSERT_FALSE(prometheus.empty()) << "prometheus is not installed (scripts/setup.sh)";
  ServedSite site;
  const int port = free_port();
  write_file("prometheus.yml",
             "global:\n  scrape_interval: 1s\nscrape_configs:\n"
             "  - job_name: drelk\n    static_configs:\n"
             "      - targets: ['127.0.0.1:" +
                 std::to_string(site.port()) + "']\n");
  Child server(prometheus, {"--config.file=prometheus.yml", "--storage.tsdb.path=data",
                            "--web.listen-address=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(server.wait_for("Server is ready to receive web requests", 60s)) << server.err;
  const std::string query =
      "/api/v1/query?query=drelk_device_rounds_total%7Bresult%3D%22completed%22%7D";
  Json::Value answer;
  // Until its first scrape is stored; the host's rounds pace the asking.
  for (int i = 0; i < 1000 && answer["data"]["result"].size() < 3; ++i) {
    ASSERT_TRUE(site.next_round()) << site.host().err;
    answer = parse(drelk_test::http_get(port, query).body);
  }
  ASSERT_EQ(answer["data"]["result"].size(), 3u) << answer.toStyledString();
  std::vector<std::string> devices;
  for (const auto& r : answer["data"]["result"]) {
    devices.push_back(r["metric"]["device"].asString() + "/" + r["metric"]["slave"].asString());
    EXPECT_EQ(r["metric"]["job"], "drelk");
  }
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<std::string>{"1/1", "2/2", "3/3"}));

  // Settings stay as they are while it runs: what Prometheus stored is the
  // record's value in the family's base unit.
  Json::Value values;
  const Json::Value device = parse(drelk_test::http_get(site.port(), "/api/devices/1").body);
  for (const auto& m : device["values"]) {
    values[m["key"].asString()] = m["value"];
  }
  struct Case {
    const char* family;
    const char* member;
    double factor;  // from the record's unit
  };
  const Case cases[] = {
      {"drelk_temperature_celsius", "stop_temperature", 1},
      {"drelk_relative_humidity_ratio", "ac_linkage_humidity", 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string asked = std::string("/api/v1/query?query=") + c.family +
                              "%7Bdevice%3D%221%22%2Cmember%3D%22" + c.member + "%22%7D";
    const Json::Value stored = parse(drelk_test::http_get(port, asked).body)["data"]["result"];
    ASSERT_EQ(stored.size(), 1u) << stored.toStyledString();
    ASSERT_TRUE(values[c.member].isNumeric());
    EXPECT_DOUBLE_EQ(std::stod(stored[0]["value"][1].asString()),
                     values[c.member].asDouble() * c.factor);
  }
}

// The page as Chromium shows it at a screen's size (tests/support/page_check.py
// waits until it has its rows and plot), once the host serves at `port`; a
// screenshot is kept beside the build as the test's artifact.
Json::Value page_as_shown(int port, int width, int height, const std::string& shot_name,
                          const std::vector<std::string>& cases = {}) {
  const std::string chromium = on_path("chromium-headless-shell");
  EXPECT_FALSE(chromium.empty()) << "chromium-headless-shell is not installed (scripts/setup.sh)";
  std::filesystem::create_directories(DRELK_ARTIFACT_DIR);
  const std::string shot = std::string(DRELK_ARTIFACT_DIR) + "/" + shot_name;
  std::filesystem::remove(shot);
  Json::Value asked(Json::arrayValue);
  for (const auto& c : cases) asked.append(c);
  write_file("cases.json", asked.toStyledString());
  Child check(on_path("python3"),
              {DRELK_PAGE_CHECK, chromium,
               "http://127.0.0.1:" + std::to_string(port) + "/#device=1", std::to_string(width),
               std::to_string(height), shot, "--timeout", "60", "--cases", "cases.json"});
  EXPECT_EQ(check.finish(), 0) << check.err;
  EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 10000u);
  return parse(check.out);
}

// The texts of a table's rows, cell by cell.
std::vector<std::vector<std::string>> texts(const Json::Value& rows) {
  std::vector<std::vector<std::string>> all;
  for (const auto& row : rows) {
    all.emplace_back();
    for (const auto& c : row) all.back().push_back(c["text"].asString());
  }
  return all;
}

bool english(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Slaves 1 and 2 answer, 3 is nobody; later the controller falls silent.
// Read on a phone: the site's name and counts at the top, the offline
// device first, every value in English and in sight (no sideways scroll,
// no text under 11 px), a plot with ticks and gridlines; once every device
// is offline, the values heard last are dimmed and said to be old.
TEST_F(HostProgramHttp, TheStatusPageReadsAtAGlanceOnAPhone) {
  const auto sim = std::make_unique<Child>(
      DRELK_SIM_PROGRAM, std::vector<std::string>{"--slave", "1", "--slave", "2", "--quiet"});
  ASSERT_TRUE(sim->wait_for("serving", 20s)) << sim->err;
  const std::string pty = sim->out.substr(0, sim->out.find('\n'));
  write_file("site.json", R"({"name": "north-1", "line": {"serial": ")" + pty + R"("},
      "devices": [{"data_id": 1, "slave": 1}, {"data_id": 2, "slave": 2},
                  {"data_id": 3, "slave": 3}]})");
  Child host(DRELK_HOST_PROGRAM, {"--site", "site.json", "--interval", "0.05", "--delay-scale", "0",
                                  "--probe-timeout", "200", "--http", "0"});
  const std::string serving = "drelk-host: http: serving on 127.0.0.1:";
  ASSERT_TRUE(host.wait_for(serving, 30s)) << host.err;
  ASSERT_TRUE(host.wait_for("\n", 5s, host.err.find(serving)));
  const int port = std::atoi(host.err.c_str() + host.err.find(serving) + serving.size());
  ASSERT_TRUE(host.wait_for("device 3: link offline", 60s)) << host.err;
  ASSERT_TRUE(host.wait_for("device 2: round 3 completed", 60s)) << host.err;

  // The page's rules, asked in the page: stretches without rounds (times,
  // the slot, now), the plot's temperature range (values, step, least
  // span), the order of the rows, whether a row's values are old.
  struct Case {
    std::string expression;
    std::string expected;  // compact JSON
  };
  const std::vector<Case> cases = {
      {"gaps([0, 10, 20, 30], 10, 35).found", "[]"},
      {"gaps([0, 10, 20, 200, 210], 10, 215).found", "[[20,200]]"},
      {"gaps([0, 60, 120], 10, 120).found", "[]"},  // a slow interval is no gap
      {"gaps([0, 60, 120, 180, 600], 10, 600).found", "[[180,600]]"},
      {"gaps([0, 10, 20], 10, 200).found", "[[20,200]]"},  // none since, still
      {"niceRange([25.3, 25.6], 5, 10)", "[20,30]"},
      {"niceRange([-3, 41], 5, 10)", "[-5,45]"},
      {"niceRange([], 5, 10)", "[15,30]"},
      {"[{state: 'online', device: 1}, {state: 'offline', device: 5}, "
       "{state: 'degraded', device: 2}, {state: 'unknown', device: 4}, "
       "{state: 'offline', device: 3}].sort(byAttention).map(d => d.device)",
       "[3,5,2,4,1]"},
      {"stale({state: 'online', last_round: {completed: false}})", "true"},
      {"stale({state: 'online', last_round: {completed: true}})", "false"},
      {"stale({state: 'offline', last_round: {completed: true}})", "true"},
  };
  std::vector<std::string> expressions;
  for (const auto& c : cases) expressions.push_back(c.expression);
  const Json::Value phone = page_as_shown(port, 390, 844, "http-status-page.png", expressions);
  ASSERT_EQ(phone["cases"].size(), cases.size()) << phone["cases"];
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].expression);
    EXPECT_EQ(Json::writeString(compact, phone["cases"][static_cast<int>(i)]), cases[i].expected);
  }
  EXPECT_LE(phone["scroll_width"].asInt(), phone["width"].asInt()) << "a sideways scroll";
  EXPECT_GE(phone["smallest_font_px"].asDouble(), 11) << phone["smallest_text"];
  EXPECT_EQ(phone["site"], "north-1");
  const std::string summary = phone["summary"].asString();
  for (const char* count : {"1 offline", "0 degraded", "2 online"}) {
    EXPECT_NE(summary.find(count), std::string::npos) << count << " in " << summary;
  }
  const auto devices = texts(phone["devices"]);
  ASSERT_EQ(devices.size(), 3u) << phone.toStyledString();
  // Device, state, last seen, run state, indoor, outdoor, humidity, alarms.
  EXPECT_EQ(devices[0][0], "3 (slave 3)");  // what needs attention first
  EXPECT_EQ(devices[0][1], "offline");
  EXPECT_EQ(devices[0][2], "never");
  for (std::size_t i = 1; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i][0]);
    EXPECT_EQ(devices[i][0], std::to_string(i) + " (slave " + std::to_string(i) + ")");
    EXPECT_EQ(devices[i][1], "online");
    EXPECT_TRUE(english(devices[i][3])) << devices[i][3];
    EXPECT_TRUE(std::regex_match(devices[i][4], std::regex(R"(-?\d+\.\d)"))) << devices[i][4];
    for (const auto& c : phone["devices"][static_cast<int>(i)]) {
      EXPECT_FALSE(c["stale"].asBool()) << c["text"];
      EXPECT_TRUE(c["shown"].asBool()) << c["text"];
    }
  }
  // Member, value, unit, the controller's own text (left out on a phone).
  bool run_state = false;
  for (const auto& row : phone["members"]) {
    if (row[0]["text"] != "run_state") continue;
    run_state = true;
    EXPECT_TRUE(english(row[1]["text"].asString())) << row[1]["text"];
    EXPECT_NE(row[3]["text"].asString().find("运行状态"), std::string::npos) << row[3]["text"];
    EXPECT_FALSE(row[3]["shown"].asBool());
  }
  EXPECT_TRUE(run_state) << phone["members"];
  std::vector<std::string> plot;
  for (const auto& t : phone["plot_texts"]) plot.push_back(t.asString());
  for (const char* tick : {"−60 min", "−45", "−30", "−15", "now", "0 %", "100 %"}) {
    EXPECT_NE(std::find(plot.begin(), plot.end(), tick), plot.end()) << tick;
  }
  EXPECT_GE(phone["gridlines"].asInt(), 6);
  EXPECT_GT(phone["points"].asInt(), 0);

  // The controller stops answering (its line stays open): every device
  // offline, the values shown the last heard.
  sim->signal(SIGSTOP);
  ASSERT_TRUE(host.wait_for("device 1: link offline", 60s)) << host.err;
  ASSERT_TRUE(host.wait_for("device 2: link offline", 60s)) << host.err;
  const Json::Value gone = page_as_shown(port, 390, 844, "http-status-page-offline.png");
  EXPECT_NE(gone["summary"].asString().find("3 offline"), std::string::npos) << gone["summary"];
  const auto rows = texts(gone["devices"]);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i][0]);
    EXPECT_EQ(rows[i][0], std::to_string(i + 1) + " (slave " + std::to_string(i + 1) + ")");
    EXPECT_NE(rows[i][2].find("values from then"), std::string::npos) << rows[i][2];
    for (int c = 3; c <= 6; ++c) EXPECT_TRUE(gone["devices"][i][c]["stale"].asBool()) << c;
  }
}

}  // namespace
