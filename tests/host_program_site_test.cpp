// drelk-host running a site file as the service runs it: the file read
// again on SIGHUP, the service manager told how the run goes, and a bad
// file refused before anything is opened.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "manager_socket.h"
#include "programs.h"
#include "trace_file.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using drelk_test::write_file;
using namespace std::chrono_literals;

// One device's entry: its data ID and meter (its unit is its data ID), and
// the file its record is cached in (none when empty).
struct Entry {
  unsigned data_id;
  int meter;
  std::string cache;
};

std::string device_json(const Entry& e) {
  std::string json = R"({"data_id": )" + std::to_string(e.data_id) +
                     R"(, "settings": {"appSetting": {"index": )" + std::to_string(e.data_id) +
                     R"(, "meter": )" + std::to_string(e.meter) + "}}";
  if (!e.cache.empty()) json += R"(, "cache": ")" + e.cache + "\"";
  return json + "}";
}

// A site on a serial port the command line's --simulate stands in for.
std::string site_json(const std::vector<Entry>& entries) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ", ") + device_json(e);
  return R"({"line": {"serial": "ttyUSB0"}, "devices": [)" + list + "]}";
}

// The options of a site run on the built-in simulator, rounds one after
// another, the devices' pauses left out.
std::vector<std::string> site_run(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--site",        "site.json", "--simulate", "--interval", "0.05",
                                   "--delay-scale", "0",         "--trace",    "trace.jsonl"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The trace's lines as written so far.
std::vector<Json::Value> trace_lines() {
  return drelk_test::trace_file_lines("trace.jsonl");
}

class HostProgramSite : public ::testing::Test {
 protected:
  drelk_test::ScopedWorkDir dir;
};

// SIGHUP: a changed device is restarted with its cache, a new one runs, a
// removed one ends, the unchanged one goes on; a file that does not load
// is refused and the running site kept.
TEST_F(HostProgramSite, HangupReloadsTheSite) {
  write_file("site.json", site_json({{1, 1, ""}, {2, 2, "cache-2.bin"}, {3, 3, ""}}));
  Child host(DRELK_HOST_PROGRAM, site_run());
  for (const char* round : {"device 1: round 2 completed", "device 2: round 2 completed",
                            "device 3: round 2 completed"}) {
    ASSERT_TRUE(host.wait_for(round, 20s)) << host.err;
  }

  write_file("site.json", site_json({{2, 5, "cache-2.bin"}, {3, 3, ""}, {4, 4, ""}}));
  const std::size_t before = host.err.size();
  host.signal(SIGHUP);
  ASSERT_TRUE(host.wait_for("drelk-host: site site.json reloaded\n", 20s, before)) << host.err;
  for (const char* told : {"drelk-host: device 4 added\n", "drelk-host: device 1 ended\n",
                           "drelk-host: device 2 restarted\n"}) {
    ASSERT_TRUE(host.wait_for(told, 20s, before)) << told << "\n" << host.err;
  }
  const std::size_t restarted = host.err.find("drelk-host: device 2 restarted\n", before);
  ASSERT_TRUE(host.wait_for("drelk-host: device 2: cache: record of ", 20s, restarted)) << host.err;
  ASSERT_TRUE(host.wait_for("drelk-host: device 2: round 1 completed", 20s, restarted)) << host.err;
  ASSERT_TRUE(host.wait_for("drelk-host: device 4: round 1 completed", 20s, before)) << host.err;
  EXPECT_EQ(host.err.find("device 3 restarted"), std::string::npos) << host.err;

  write_file("site.json", R"({"line": {"serial": "ttyUSB0"}, "devices": [{"data_id": 2}, )"
                          R"({"data_id": 2}]})");
  const std::size_t good = host.err.size();
  host.signal(SIGHUP);
  ASSERT_TRUE(
      host.wait_for("drelk-host: site not reloaded, the running site kept: "
                    "devices[1].data_id: 2 is used by devices[0]\n",
                    20s, good))
      << host.err;
  const std::size_t refused = host.err.size();
  for (const char* round : {"drelk-host: device 2: round ", "drelk-host: device 3: round ",
                            "drelk-host: device 4: round "}) {
    ASSERT_TRUE(host.wait_for(round, 20s, refused)) << round << "\n" << host.err;
  }
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;

  const std::size_t ended = host.err.find("drelk-host: device 1 ended\n");
  EXPECT_EQ(host.err.find("device 1: round ", ended), std::string::npos) << host.err;
  // Configured once per start: device 2 twice, the others once.
  std::map<unsigned, int> configured;
  Json::Value end;
  for (const auto& line : trace_lines()) {
    if (line["call"] == "InitSetting") ++configured[line["device"].asUInt()];
    if (line["host"] == "end") end = line;
  }
  EXPECT_EQ(configured, (std::map<unsigned, int>{{1, 1}, {2, 2}, {3, 1}, {4, 1}}));
  // None has a signal file here: each is told so once, device 2 too.
  for (unsigned id = 1; id <= 4; ++id) {
    const std::string told = "drelk-host: device " + std::to_string(id) + ": no signal file (";
    const auto first = host.err.find(told);
    EXPECT_NE(first, std::string::npos) << told;
    EXPECT_EQ(host.err.find(told, first + 1), std::string::npos) << told;
  }
  ASSERT_EQ(end["devices"].size(), 4u) << end;
  for (const auto& d : end["devices"]) EXPECT_GT(d["completed"].asUInt(), 0u) << d;
}

// Reads what the manager is told into `all` until `wanted` holds for a
// message; false when `timeout` passes first. The host's output is read
// meanwhile, so that it never waits on a full pipe.
bool told(const drelk_test::ManagerSocket& manager, Child& host,
          const std::function<bool(const std::string&)>& wanted, std::vector<std::string>& all,
          std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    host.read_available();
    if (auto message = manager.next(50ms)) {
      all.push_back(*message);
      if (wanted(*message)) return true;
    }
  }
  return false;
}

// The manager hears READY once the line is open and every device has made
// its first call, not only at the end of a round (the devices' pauses make
// a round last); then the watchdog's pings, each device's last round in the
// status, and STOPPING at a stop.
TEST_F(HostProgramSite, TellsTheServiceManager) {
  drelk_test::ManagerSocket manager;
  const drelk_test::ManagerEnvironment environment(manager.path().c_str(), "400000", nullptr);
  write_file("site.json", site_json({{1, 1, ""}, {2, 2, ""}, {3, 3, ""}}));
  Child host(DRELK_HOST_PROGRAM, {"--site", "site.json", "--simulate", "--trace", "trace.jsonl"});
  std::vector<std::string> all;
  const auto is = [](const char* text) {
    return [text](const std::string& m) { return m == text; };
  };

  ASSERT_TRUE(told(manager, host, is("READY=1"), all)) << host.err;
  EXPECT_EQ(std::count(all.begin(), all.end(), "READY=1"), 1);
  // What the host did before it told: the trace is written line by line.
  host.read_available();
  EXPECT_EQ(host.err.find("round 1 completed"), std::string::npos) << host.err;
  std::set<unsigned> began;
  bool answered = false;  // the port is open: a reply came
  for (const auto& line : trace_lines()) {
    if (line["call"] == "RefreshStatus") began.insert(line["device"].asUInt());
    answered = answered || line["call"] == "process_payload";
  }
  EXPECT_EQ(began, (std::set<unsigned>{1, 2, 3})) << "every device started before READY";
  EXPECT_TRUE(answered) << "the line answered before READY";

  EXPECT_TRUE(told(manager, host, is("WATCHDOG=1"), all)) << host.err;
  EXPECT_TRUE(told(
      manager, host,
      [](const std::string& m) {
        return m.rfind("STATUS=1: online, round ", 0) == 0 &&
               m.find("; 2: online, round ") != std::string::npos &&
               m.find("; 3: online, round ") != std::string::npos;
      },
      all))
      << host.err;
  host.signal(SIGTERM);
  EXPECT_TRUE(told(manager, host, is("STOPPING=1"), all)) << host.err;
  EXPECT_EQ(host.finish(), 0) << host.err;
}

// A listening TCP port of the test's own on loopback: a line that must not
// be opened.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size)) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  // Whether anyone has connected.
  bool called() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;   // the listening socket
  int port_ = 0;  // where it listens
};

// The files in the working directory.
std::set<std::string> files_here() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A bad site file stops the start with one line naming the member, before
// the trace, a cache or the line is opened; an unknown member is only
// warned of.
TEST_F(HostProgramSite, BadSiteFileRefusedBeforeAnythingOpens) {
  Listener line;
  const std::string tcp = R"({"line": {"tcp": "127.0.0.1:)" + std::to_string(line.port()) + "\"}";
  const std::string one = R"([{"data_id": 1, "cache": "cache-1.bin"}])";
  std::string many = "[";
  for (int i = 1; i <= 248; ++i) many += (i > 1 ? ", " : "") + device_json({unsigned(i), 1, ""});
  many += "]";
  struct Case {
    const char* name;
    std::string site;
    std::vector<std::string> more;  // further options
    int status;
    std::string message;  // a line of standard error
  } cases[] = {
      {"not JSON",
       tcp + R"(, "devices": [{"data_id": 1,]})",
       {},
       1,
       "drelk-host: site.json: not JSON"},
      {"no data ID",
       tcp + R"(, "devices": [{"cache": "cache-1.bin"}]})",
       {},
       1,
       "drelk-host: devices[0].data_id: missing\n"},
      {"a data ID twice",
       tcp + R"(, "devices": [{"data_id": 7, "cache": "cache-1.bin"}, {"data_id": 7}]})",
       {},
       1,
       "drelk-host: devices[1].data_id: 7 is used by devices[0]\n"},
      {"a name of 10 KB, shown cut",
       tcp + R"(, "name": ")" + std::string(10240, 'n') + R"(/", "devices": )" + one + "}",
       {},
       1,
       "drelk-host: name: \"" + std::string(64, 'n') +
           "... (10241 bytes)\": a site name is at most 64 characters\n"},
      {"another pause scope",
       tcp + R"(, "pause_scope": "slave", "devices": )" + one + "}",
       {},
       1,
       "drelk-host: pause_scope: \"slave\" is neither \"device\" nor \"line\"\n"},
      {"a back-off cap of no time",
       tcp + R"(, "backoff_max_s": 0, "devices": )" + one + "}",
       {},
       1,
       "drelk-host: backoff_max_s: 0 is not from 1 to 86400\n"},
      {"a probe timeout as text",
       tcp + R"(, "probe_timeout_ms": "100", "devices": )" + one + "}",
       {},
       1,
       "drelk-host: probe_timeout_ms: not a whole number\n"},
      {"offline after a failure and a half",
       tcp + R"(, "offline_failures": 1.5, "devices": )" + one + "}",
       {},
       1,
       "drelk-host: offline_failures: not a whole number\n"},
      {"a back-off cap out of range on the command line",
       tcp + R"(, "devices": )" + one + "}",
       {"--backoff-max", "86401"},
       2,
       "drelk-host: --backoff-max: 86401 is not a number of seconds from 1 to 86400"},
      {"248 devices",
       tcp + R"(, "devices": )" + many + "}",
       {},
       1,
       "drelk-host: devices: 248 devices, at most 247\n"},
      {"a cache named as the trace",
       tcp + R"(, "devices": [{"data_id": 1, "cache": "trace.jsonl"}]})",
       {},
       2,
       "drelk-host: --trace and devices[0].cache name the same file"},
      {"the site file named again as a history",
       tcp + R"(, "devices": [{"data_id": 1, "history": "./site.json"}]})",
       {},
       1,
       "drelk-host: --site and devices[0].history name the same file ./site.json\n"},
      {"histories apart only after a zero byte",
       tcp + R"(, "devices": [{"data_id": 1, "history": "h\u0000a"}, )"
             R"({"data_id": 2, "history": "h\u0000b"}]})",
       {},
       1,
       "drelk-host: devices[0].history: holds a zero byte\n"},
      {"a gateway's unit 0 run on the built-in simulator's RTU line",
       tcp + R"(, "devices": [{"data_id": 1, "slave": 0}]})",
       {"--simulate"},
       1,
       "drelk-host: devices[0].slave: 0 is no RTU slave address (1 to 247)\n"},
      {"a gateway's unit 255 run on a serial port",
       R"({"line": {"tcp": "127.0.0.1:1", "slave": 255}, "devices": [{"data_id": 1}]})",
       {"--serial", "/dev/null"},
       1,
       "drelk-host: line.slave: 255 is no RTU slave address (1 to 247)\n"},
      {"an unknown member",
       tcp + R"(, "devices": [{"data_id": 1, "cache": "cache-1.bin", "colour": "red"}]})",
       {"--simulate"},
       0,
       "drelk-host: site.json: devices[0].colour: unknown member, ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : files_here()) std::filesystem::remove_all(name);
    write_file("site.json", c.site);
    auto args = c.more;
    args.insert(args.end(), {"--site", "site.json", "--trace", "trace.jsonl", "--rounds", "1",
                             "--interval", "0", "--delay-scale", "0"});
    Child host(DRELK_HOST_PROGRAM, args);
    const int status = host.finish();
    SCOPED_TRACE("err " + host.err);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(host.err.find(c.message), std::string::npos);
    EXPECT_FALSE(line.called()) << "the line was opened";
    if (c.status == 0) {
      EXPECT_EQ(files_here(), (std::set<std::string>{"site.json", "trace.jsonl", "cache-1.bin"}));
      EXPECT_NE(host.err.find("drelk-host: round 1 completed"), std::string::npos);
      continue;
    }
    EXPECT_EQ(std::count(host.err.begin(), host.err.end(), '\n'), 1);
    EXPECT_EQ(files_here(), std::set<std::string>{"site.json"});
  }
}

// Reloads in quick succession, while device 3 is still in its round: one
// device per data ID at any time, a removed one ends for good (with the
// outputs hung off it), and a storm of SIGHUPs is one reload of the file
// as it stands.
TEST_F(HostProgramSite, ReloadsInQuickSuccessionKeepOneDevicePerDataId) {
  write_file("site.json", site_json({{1, 1, ""}}));
  write_file("print.jsonl", "");
  // Slow replies: a round of device 3 outlasts the reloads that follow it.
  Child host(DRELK_HOST_PROGRAM, site_run({"--sim", "--latency 30", "--print", "json"}),
             "print.jsonl");
  ASSERT_TRUE(host.wait_for("drelk-host: round 1 completed", 20s)) << host.err;
  for (const auto& site : std::vector<std::vector<Entry>>{
           {{1, 1, ""}, {3, 3, ""}}, {{1, 1, ""}}, {{1, 1, ""}, {3, 3, ""}}, {{1, 1, ""}}}) {
    write_file("site.json", site_json(site));
    const std::size_t before = host.err.size();
    host.signal(SIGHUP);
    ASSERT_TRUE(host.wait_for("drelk-host: site site.json reloaded\n", 20s, before)) << host.err;
  }
  ASSERT_TRUE(host.wait_for("drelk-host: device 3 ended\n", 20s)) << host.err;
  const std::size_t ended = host.err.find("drelk-host: device 3 ended\n");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(host.wait_for("drelk-host: device 1: round ", 20s, host.err.size())) << host.err;
  }
  EXPECT_EQ(host.err.find("device 3: round ", ended), std::string::npos) << host.err;

  write_file("site.json", site_json({{1, 1, ""}, {3, 3, ""}}));
  const std::size_t storm = host.err.size();
  for (int i = 0; i < 1000; ++i) host.signal(SIGHUP);
  ASSERT_TRUE(host.wait_for("drelk-host: device 3: round 2 completed", 30s, storm)) << host.err;
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;
  const std::string after = host.err.substr(storm);
  std::size_t added = 0;
  for (auto at = after.find("device 3 added"); at != std::string::npos;
       at = after.find("device 3 added", at + 1)) {
    ++added;
  }
  EXPECT_EQ(added, 1u) << after;
  EXPECT_EQ(after.find("restarted"), std::string::npos) << after;
  EXPECT_EQ(after.find("ended"), std::string::npos) << after;
}

// A reload takes the file and names the members the run keeps as it
// started with until the next start; no device restarts for them.
TEST_F(HostProgramSite, ReloadNamesWhatWaitsForTheNextStart) {
  const std::string rest = R"("line": {"tcp": "127.0.0.1:1"}, "devices": [{"data_id": 1}]})";
  write_file("site.json", "{" + rest);
  Child host(DRELK_HOST_PROGRAM, site_run());
  ASSERT_TRUE(host.wait_for("drelk-host: round 1 completed", 20s)) << host.err;
  write_file("site.json", R"({"name": "north", "offline_failures": 5, "http": "0", )" + rest);
  host.signal(SIGHUP);
  ASSERT_TRUE(host.wait_for(
      "drelk-host: not changed while running, taken at the next start: name, offline_failures, "
      "http\n",
      20s))
      << host.err;
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;
  EXPECT_NE(host.err.find("drelk-host: site site.json reloaded"), std::string::npos) << host.err;
  EXPECT_EQ(host.err.find("restarted"), std::string::npos) << host.err;
  EXPECT_EQ(host.err.find("serving on"), std::string::npos) << host.err;
}

// A reload the running site cannot take is refused whole, the running
// devices going on as they were: a changed device that could not start,
// a new device's file on the trace or the site file, a slave the RTU line
// cannot poll, a path with a zero byte, a site file that is no regular file.
TEST_F(HostProgramSite, ReloadTheRunningSiteCannotTakeIsRefused) {
  // A gateway's file, run on the built-in simulator's RTU line.
  const auto file = [](const std::string& line, const std::string& more) {
    return R"({"line": {"tcp": "127.0.0.1:1")" + line + R"(}, "devices": [)" +
           R"({"data_id": 1, "history": "h1.bin"}, )" + more + "]}";
  };
  const std::string two = R"({"data_id": 2, "history": "h2.bin"})";
  // The same site, served over HTTP at `http`.
  const auto served = [&](const std::string& http) {
    return R"({"http": ")" + http + R"(", )" + file("", two).substr(1);
  };
  write_file("site.json", file("", two));
  Child host(DRELK_HOST_PROGRAM, site_run({"--sim", "--latency 2", "--capture", "capture.pcapng",
                                           "--plugin-log", "plugin.log"}));
  ASSERT_TRUE(host.wait_for("drelk-host: device 2: round 1 completed", 20s)) << host.err;
  struct Case {
    const char* name;
    std::string site;  // empty: a FIFO
    std::string refusal;
  } cases[] = {
      {"device 2's history in a missing folder",
       file("", R"({"data_id": 2, "history": "missing/h2.bin"})"), "device 2: "},
      {"device 2's settings the plug-in cannot take",
       file("",
            R"({"data_id": 2, "history": "h2.bin", "settings": {"appSetting": {"index": [2]}}})"),
       "device 2: InitSetting failed: "},
      {"a new device caching into the trace",
       file("", two + R"(, {"data_id": 3, "cache": "trace.jsonl"})"),
       "--trace and devices[2].cache name the same file trace.jsonl\n"},
      {"a new device's history the capture",
       file("", two + R"(, {"data_id": 3, "history": "capture.pcapng"})"),
       "--capture and devices[2].history name the same file capture.pcapng\n"},
      {"a new device's cache the plug-in log",
       file("", two + R"(, {"data_id": 3, "cache": "plugin.log"})"),
       "--plugin-log and devices[2].cache name the same file plugin.log\n"},
      {"a new device's history the site file",
       file("", two + R"(, {"data_id": 3, "history": "./site.json"})"),
       "--site and devices[2].history name the same file ./site.json\n"},
      {"a new device at the broadcast address", file("", two + R"(, {"data_id": 3, "slave": 0})"),
       "devices[2].slave: 0 is no RTU slave address (1 to 247)\n"},
      {"the line's slave past 247", file(R"(, "slave": 250)", two),
       "line.slave: 250 is no RTU slave address (1 to 247)\n"},
      {"a new device's history apart from device 1's only after a zero byte",
       file("", two + R"(, {"data_id": 3, "history": "h1.bin\u0000x"})"),
       "devices[2].history: holds a zero byte\n"},
      {"a FIFO", "", "site site.json is not a regular file\n"},
      // What the next start would refuse.
      {"an HTTP port past 65535", served("99999"), "http: port 99999 is not from 0 to 65535\n"},
      {"an HTTP port of letters", served("abc"), "http: port abc is not from 0 to 65535\n"},
      {"an HTTP address of two colons", served("127.0.0.1:9100:1"),
       "http: expected [HOST:]PORT (an IPv6 address in brackets), got 127.0.0.1:9100:1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("site.json");
    if (c.site.empty()) {
      ASSERT_EQ(mkfifo("site.json", 0644), 0);
    } else {
      write_file("site.json", c.site);
    }
    const std::size_t before = host.err.size();
    host.signal(SIGHUP);
    ASSERT_TRUE(host.wait_for("drelk-host: site not reloaded, the running site kept: " + c.refusal,
                              20s, before))
        << host.err;
    const std::size_t refused = host.err.size();
    for (const char* round : {"drelk-host: device 1: round ", "drelk-host: device 2: round "}) {
      ASSERT_TRUE(host.wait_for(round, 20s, refused)) << round << "\n" << host.err;
    }
  }
  host.signal(SIGTERM);
  ASSERT_EQ(host.finish(), 0) << host.err;
  for (const char* change : {"ended", "restarted", "added", "reloaded\n"}) {
    EXPECT_EQ(host.err.find(change), std::string::npos) << change << "\n" << host.err;
  }
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_EQ(std::filesystem::file_size("h1.bin") % 119, 0u);
  const auto lines = trace_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["host"], "end") << "the trace is whole";
}

// A site file that is a FIFO is refused at the start at once, never waited on.
TEST_F(HostProgramSite, FifoSiteFileRefusedAtTheStart) {
  ASSERT_EQ(mkfifo("site.json", 0644), 0);
  Child host(DRELK_HOST_PROGRAM, site_run({"--rounds", "1"}));
  EXPECT_EQ(host.finish(), 1) << host.err;
  EXPECT_EQ(host.err, "drelk-host: site site.json is not a regular file\n");
}

// The print of a site: two units of the controller at slave 1 and one of
// the controller at slave 2. The summary gives each device a line a round
// and each controller's readings once, below the round of its first
// device; the table shows them there alone, and each device's link line
// counts its own 16 exchanges, not the line's 48.
TEST_F(HostProgramSite, PrintShowsEachControllerOnceAndEachDevicesOwnExchanges) {
  write_file("site.json", R"({"line": {"serial": "ttyUSB0"}, "devices": [)"
                          R"({"data_id": 1}, {"data_id": 2}, {"data_id": 3, "slave": 2}]})");
  const struct {
    const char* format;
    const char* device_line;  // how a device's lines begin
    const char* controller;   // the controller's readings follow the device's line
    const char* shown_there;  // the line a unit whose controller is shown elsewhere has
  } cases[] = {
      {"summary", ": online, round ", "  controller: outdoor_temperature ", nullptr},
      {"table", "", "  emergency_stop_enable ", "  controller-wide values: with device 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Child host(DRELK_HOST_PROGRAM, site_run({"--rounds", "2", "--print", c.format}));
    ASSERT_EQ(host.finish(), 0) << host.err;
    std::map<unsigned, int> rounds, controllers, elsewhere, links;
    std::istringstream out(host.out);
    unsigned device = 0;
    std::string previous;
    for (std::string line; std::getline(out, line); previous = line) {
      if (line.rfind("device ", 0) == 0) {
        device = static_cast<unsigned>(std::stoul(line.substr(7)));
        EXPECT_NE(line.find(c.device_line), std::string::npos) << line;
        ++rounds[device];
      } else if (line.rfind(c.controller, 0) == 0 && previous.rfind("device ", 0) == 0) {
        ++controllers[device];
      } else if (c.shown_there && line == c.shown_there) {
        ++elsewhere[device];
      } else if (line.rfind("  link: ", 0) == 0) {
        EXPECT_EQ(line, "  link: replies +16, requests +16") << "device " << device;
        ++links[device];
      }
    }
    EXPECT_EQ(rounds, (std::map<unsigned, int>{{1, 2}, {2, 2}, {3, 2}})) << host.out;
    EXPECT_EQ(controllers, (std::map<unsigned, int>{{1, 2}, {3, 2}})) << host.out;
    if (c.shown_there) {
      EXPECT_EQ(elsewhere, (std::map<unsigned, int>{{2, 2}})) << host.out;
      EXPECT_EQ(links, rounds);
    }
    EXPECT_EQ(host.err.find("rvSize"), std::string::npos) << host.err;
  }
}

}  // namespace
