// drelk-host as a user runs it: its exit status, its one-line messages,
// and Ctrl-C ending the run cleanly.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drelk_data.h"
#include "time_zone.h"
#include "workdir.h"

extern char** environ;

#ifndef DRELK_HOST_PROGRAM
// Built without the tools: the test is registered disabled.
#define DRELK_HOST_PROGRAM "drelk-host"
#endif

namespace {

using namespace std::chrono_literals;

// The host program running as a child, its output read through pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), DRELK_HOST_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the host program");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_) ::close(fd);
  }

  // Reads output until standard error holds `text`; false on timeout or end.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (err.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Reads to the end and returns the exit status (-1 when killed).
  int finish() {
    while (read_some(30000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int sig) { kill(pid_, sig); }

  std::string out, err;  // what it wrote so far

 private:
  // False once both pipes are at their end or nothing came in time.
  bool read_some(int timeout_ms) {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    int open = 0;
    for (auto& x : p) open += x.fd >= 0;
    if (open == 0 || poll(p, 2, timeout_ms) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds_[i]);
        fds_[i] = -1;
      } else {
        (i ? err : out).append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
};

struct Run {
  int status;
  std::string out, err;
};

Run run(std::vector<std::string> args) {
  Child child(std::move(args));
  const int status = child.finish();
  return {status, child.out, child.err};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class HostProgram : public ::testing::Test {
 protected:
  drelk_test::ScopedWorkDir dir;
};

// Bad arguments and unusable inputs end with a status and one line on
// standard error naming the cause, never a crash.
TEST_F(HostProgram, RefusesWithOneLine) {
  write_file("broken.json", "{\"appSetting\": {\"b_mode\": 2,}");
  write_file("list.json", "[1, 2]");
  write_file("deep.json", "{\"a\":" + std::string(5000, '[') + "}");
  write_file("ao.json", R"({"aoReportSetting": {"120830300020": {"absolute": "x"}}})");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* names;  // part of the message
  } cases[] = {
      {{"--frobnicate"}, 2, "--frobnicate"},
      {{"--slave", "300"}, 2, "--slave"},
      {{"--parity", "X"}, 2, "--parity"},
      {{"--baud", "1234"}, 2, "--baud"},
      {{"--tcp", "localhost"}, 2, "HOST:PORT"},
      {{"--serial", "/dev/null", "--tcp", "a:1"}, 2, "excludes"},
      {{"--tcp", "a:1", "--baud", "9600"}, 2, "excludes"},
      {{"--control", "206 5"}, 2, "address and at least one value"},
      {{"--control", "210 5 70000"}, 2, "70000"},
      {{"--control", "x"}, 2, "code"},
      {{"--sim", "--drop 2"}, 2, "--drop"},
      {{"--settings", "missing.json"}, 1, "cannot read settings missing.json"},
      {{"--settings", "broken.json"}, 1, "broken.json is not valid JSON"},
      {{"--settings", "list.json"}, 1, "not a JSON object"},
      {{"--settings", "deep.json"}, 1, "deep.json is not valid JSON"},
      {{"--settings", "ao.json"}, 1, "aoReportSetting.120830300020.absolute is not a number"},
      {{"--plugin", "nowhere/drelk.so"}, 1, "cannot load plug-in nowhere/drelk.so"},
      {{"--history", "no/such/dir/h.bin"}, 1, "cannot open history"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE("args " + shown);
    auto r = run(c.args);
    SCOPED_TRACE("err " + r.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind("drelk-host: ", 0), 0u);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_NE(r.err.find(c.names), std::string::npos);
  }
}

// An INI error of the signal configuration file is reported with its file
// and line.
TEST_F(HostProgram, IniErrorNamesFileAndLine) {
  std::filesystem::create_directory("ini");
  write_file("ini/drelk.ini", "[AI]\nno equals sign here\n");
  auto r = run({"--rounds", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("drelk-host: InitSetting failed: ./ini/drelk.ini(2)"), std::string::npos)
      << r.err;
}

// Ctrl-C ends the run after the exchange on the line: the trace is whole
// (every line parses, the last one is the end with the counters) and the
// cache holds a record.
TEST_F(HostProgram, InterruptEndsCleanly) {
  Child child({"--trace", "trace.jsonl", "--cache", "cache.bin", "--interval", "0", "--delay-scale",
               "0.05"});
  ASSERT_TRUE(child.wait_for("round 1 completed", 20s)) << child.err;
  child.signal(SIGINT);
  EXPECT_EQ(child.finish(), 0) << child.err;
  EXPECT_NE(child.err.find("drelk-host: link: requests "), std::string::npos) << child.err;
  std::ifstream in("trace.jsonl");
  std::string line, last;
  Json::Reader reader;
  int lines = 0;
  while (std::getline(in, line)) {
    Json::Value v;
    EXPECT_TRUE(reader.parse(line, v)) << line;
    last = line;
    ++lines;
  }
  EXPECT_GT(lines, 40);
  Json::Value end;
  reader.parse(last, end);
  EXPECT_EQ(end["host"].asString(), "end") << last;
  EXPECT_TRUE(end["link"].isMember("timeouts"));
  EXPECT_EQ(std::filesystem::file_size("cache.bin"), 119u);
}

}  // namespace

// A cache or history file printed record by record, each with its own stamp
// and data ID; a tail that is no whole record makes the status 1.
TEST_F(HostProgram, DecodesRecordFiles) {
  drelk_test::ScopedTimeZone tz("UTC0");  // the child reads stamps in UTC
  drelk_Data_t record{};
  record.data_id = 17;
  record.outdoor_temperature = 253;
  record.stamp_year = 2024;
  record.stamp_month = 3;
  record.stamp_day = 5;
  record.stamp_hour = 7;
  record.stamp_minute = 4;
  record.stamp_second = 9;
  const std::string one(reinterpret_cast<const char*>(&record), sizeof record);
  write_file("two.bin", one + one);
  write_file("tail.bin", one + one + "12345");
  const std::string json_line =
      R"({"time":"2024-03-05T07:04:09+00:00","device":17,"values":{"emergency_stop_enable":0,)";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // in standard output, twice when it is a record's
    const char* err;  // standard error
  } cases[] = {
      {{"--decode", "two.bin", "--print", "json"}, 0, json_line.c_str(), ""},
      {{"--decode", "two.bin"}, 0, "device 17, 2024-03-05T07:04:09+00:00\n", ""},
      {{"--decode", "two.bin", "--print", "table"},
       0,
       "  outdoor_temperature            25.3 °C\n",
       ""},
      {{"--decode", "tail.bin", "--print", "json"},
       1,
       json_line.c_str(),
       "drelk-host: tail.bin: 5 bytes left over after 2 whole records of 119 bytes\n"},
      {{"--decode", "missing.bin"}, 1, "", "drelk-host: cannot read missing.bin: "},
      {{"--decode", "two.bin", "--print", "xml"}, 2, "", "drelk-host: --print: xml not in"},
      {{"--list-members"},
       0,
       "| 11 | 室外温度 | `outdoor_temperature` | °C | 1 | register ÷ 10 |\n",
       ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    const std::string out = c.out;
    const std::size_t first = r.out.find(out);
    EXPECT_NE(first, std::string::npos) << r.out.substr(0, 400);
    if (c.args[0] == "--decode" && !out.empty()) {
      EXPECT_NE(r.out.find(out, first + 1), std::string::npos) << "both records";
    }
  }
}
