// drelk-host --scan against drelk-sim on a pseudo-terminal pair: what
// answered, the site file written from it run as it stands, the bad inputs
// refused with one line before anything is sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "file_descriptor.h"
#include "programs.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using namespace std::chrono_literals;

// drelk-sim serving on a pseudo-terminal of its own.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) : child_(DRELK_SIM_PROGRAM, std::move(args)) {
    if (!child_.wait_for(", slave", 10s)) throw std::runtime_error("no simulator: " + child_.err);
    const std::string on = " on ";  // "serving RTU on /dev/pts/3, slave 1"
    const auto at = child_.err.find(on, child_.err.find("serving ")) + on.size();
    path_ = child_.err.substr(at, child_.err.find(',', at) - at);
  }
  const std::string& path() const { return path_; }
  // Ends it; what it wrote on standard error.
  std::string end() {
    child_.signal(SIGTERM);
    child_.finish();
    return child_.err;
  }

 private:
  Child child_;       // the program
  std::string path_;  // the terminal a host opens
};

struct Run {
  int status;
  std::string out, err;
};

Run host(const std::vector<std::string>& args) {
  Child child(DRELK_HOST_PROGRAM, args);
  const int status = child.finish();
  return {status, child.out, child.err};
}

std::size_t lines_of(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Two controllers found, printed one JSON object a line; the site written
// from them runs a round on every unit; nothing is written to either
// controller.
TEST(HostScan, FindsControllersAndTheWrittenSiteRuns) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "4", "--slave", "9", "--set", "2=2", "--set", "3=1"});
  const auto scan = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1-10", "--print",
                          "json", "--write-site", "site.json"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::string framing = R"("baud":9600,"parity":"N","data_bits":8,"stop_bits":1,)";
  const std::string counts = R"("unit_count":2,"meter_count":1,"reply_ms":)";
  std::istringstream lines(scan.out);
  std::string line;
  for (int slave : {4, 9}) {
    SCOPED_TRACE("slave " + std::to_string(slave));
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind(R"({"slave":)" + std::to_string(slave) + "," + framing + counts, 0), 0u)
        << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_EQ(scan.err.find('\r'), std::string::npos) << "a progress bar off a terminal";

  const auto run = host({"--site", "site.json", "--rounds", "1", "--delay-scale", "0"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (int device = 1; device <= 4; ++device) {
    SCOPED_TRACE("device " + std::to_string(device));
    const std::string tag = "device " + std::to_string(device) + ": ";
    EXPECT_NE(run.err.find(tag + "round 1 completed"), std::string::npos) << run.err;
  }
  const auto sim_err = sim.end();
  EXPECT_EQ(sim_err.find("written"), std::string::npos) << sim_err;
}

// Tried at several speeds, a controller that answers only at its own is
// found there, and the site written names that speed.
TEST(HostScan, FindsTheControllerAtItsSpeed) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "5", "--baud", "19200", "--strict-framing", "--set", "2=1"});
  const auto scan = host({"--scan", "--serial", sim.path(), "--scan-slaves", "4-6", "--scan-bauds",
                          "38400,9600,19200", "--scan-timeout-ms", "30", "--print", "json",
                          "--write-site", "site.json"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out.rfind(R"({"slave":5,"baud":19200,"parity":"N",)", 0), 0u) << scan.out;
  EXPECT_EQ(lines_of(scan.out), 1u) << scan.out;
  std::ifstream file("site.json");
  const std::string site((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(site.find("\"baud\" : 19200"), std::string::npos) << site;
}

// Over a gateway the unit identifiers are probed; the site names the gateway.
TEST(HostScan, GatewayUnitsAreProbed) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--tcp", "127.0.0.1:0", "--slave", "3", "--set", "2=1"});
  const auto scan = host({"--scan", "--tcp", sim.path(), "--scan-slaves", "2-4", "--print", "json",
                          "--write-site", "site.json"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out.rfind(R"({"slave":3,"unit_count":1,"meter_count":10,"reply_ms":)", 0), 0u)
      << scan.out;
  EXPECT_EQ(lines_of(scan.out), 1u) << scan.out;
  std::ifstream file("site.json");
  const std::string site((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(site.find("\"tcp\" : \"" + sim.path() + "\""), std::string::npos) << site;
}

// On a terminal the progress bar is drawn over itself and cleared before
// the lines that follow it.
TEST(HostScan, ProgressBarOnlyOnATerminal) {
  Simulator sim({"--slave", "2"});
  host::FileDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const std::string terminal = ptsname(master.get());
  const std::vector<std::string> args = {
      DRELK_HOST_PROGRAM, "--scan", "--serial",          sim.path(),
      "--scan-slaves",    "1-3",    "--scan-timeout-ms", "20"};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The terminal's output until the program has closed its end.
  std::string shown;
  for (;;) {
    pollfd p = {master.get(), POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) {
      kill(pid, SIGKILL);  // half a minute of silence: a hung program
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: no one holds the terminal any more
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  const std::string bar = "\r\033[K[";
  EXPECT_NE(shown.find(bar + "..............................]  0/3  slave 1 at 9600 8N1"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(bar + "####################..........]  2/3  slave 3 at 9600 8N1"),
            std::string::npos)
      << shown;
  const auto cleared = shown.rfind("\r\033[K") + 4;
  EXPECT_EQ(shown.find("[", cleared), std::string::npos) << "a bar after the last clear";
  EXPECT_NE(shown.find("drelk-host: scan: 1 answered", cleared), std::string::npos) << shown;
}

// Nothing at the addresses probed: nothing printed, status 3, no site file.
TEST(HostScan, NothingAnsweredIsStatusThree) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "9"});
  const auto scan = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1-3",
                          "--scan-timeout-ms", "20", "--write-site", "site.json"});
  EXPECT_EQ(scan.status, 3) << scan.err;
  EXPECT_EQ(scan.out, "");
  EXPECT_NE(scan.err.find("scan: 0 answered, 3 addresses"), std::string::npos) << scan.err;
  EXPECT_FALSE(std::ifstream("site.json").good());
}

// Something at an address that does not answer as a controller is named,
// but is no controller found.
TEST(HostScan, ReplyThatIsNoAnswerIsNamed) {
  Simulator sim({"--slave", "2", "--exception", "1", "--exception-code", "2"});
  const auto scan =
      host({"--scan", "--serial", sim.path(), "--scan-slaves", "1-3", "--scan-timeout-ms", "20"});
  EXPECT_EQ(scan.status, 3) << scan.err;
  EXPECT_EQ(scan.out, "");
  EXPECT_NE(
      scan.err.find("drelk-host: scan: slave 2 at 9600 8N1: exception 2 (illegal data address)\n"),
      std::string::npos)
      << scan.err;
}

// Bad scans are one line each, and the line carries nothing.
TEST(HostScan, BadInputsAreOneLineAndNothingIsSent) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "1"});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--scan-slaves", "0"}, 2, "0 is not a slave address from 1 to 247"},
      {{"--scan-slaves", "200-248"}, 2, "248 is not a slave address from 1 to 247"},
      {{"--scan-slaves", ""}, 2, "no address given"},
      {{"--scan-slaves", "9-2"}, 2, "the range 9-2 is empty"},
      {{"--scan-timeout-ms", "5"}, 2, "--scan-timeout-ms"},
      {{"--scan-bauds", "9601"}, 2, "--scan-bauds"},
      {{"--scan-parities", "X"}, 2, "--scan-parities"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--scan", "--serial", sim.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = host(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(lines_of(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--scan"}, {"--scan", "--simulate"}, {"--scan-slaves", "1-3"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = host(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(r.err), 1u) << r.err;
  }
  EXPECT_NE(sim.end().find("0 requests handled"), std::string::npos);
}

// A site file that cannot be written: status 1, the old file whole.
TEST(HostScan, UnwritableSiteFileIsStatusOne) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "1"});
  drelk_test::write_file("site.json", "old");
  ::mkdir("site.json.new", 0755);  // the new file cannot be made beside it
  const auto r =
      host({"--scan", "--serial", sim.path(), "--scan-slaves", "1", "--write-site", "site.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("drelk-host: cannot write site.json.new\n"), std::string::npos) << r.err;
  std::ifstream file("site.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
            "old");
}

// A port another program holds: one line naming it, status 1, nothing sent.
TEST(HostScan, PortInUseStopsTheScan) {
  Simulator sim({"--slave", "1"});
  host::FileDescriptor holder(::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  const auto r = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1-5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk-host: scan stopped: cannot open " + sim.path() +
                       ": port in use by another program\n");
  EXPECT_NE(sim.end().find("0 requests handled"), std::string::npos);
}

}  // namespace
