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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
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

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
                          "json", "--write-site", "site.json", "--site-name", "bench-1"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(read_text("site.json").find("\"name\" : \"bench-1\""), std::string::npos);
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
  EXPECT_EQ(scan.err.rfind("drelk-host: scan: 3 probes (3 addresses at 1 framing(s)), 96 ms at "
                           "most if nothing answers\n",
                           0),
            0u)
      << scan.err;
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

// A site file name that may not take the scan's file is refused before
// anything is sent, and left as it was: no device or FIFO replaced, no link
// followed, no site file replaced without --force.
TEST(HostScan, SiteFileTargetsRefusedBeforeAnythingIsSent) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "1"});
  drelk_test::write_file("site.json", "old");
  drelk_test::write_file("victim", "precious");
  ASSERT_EQ(::symlink("victim", "link.json"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  ::mkdir("folder", 0755);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--write-site", "site.json"}, "site.json exists (--force replaces it)"},
      {{"--write-site", "fifo", "--force"}, "fifo is a FIFO, not replaced"},
      {{"--write-site", "/dev/null", "--force"}, "/dev/null is a device, not replaced"},
      {{"--write-site", "link.json", "--force"}, "link.json is a symbolic link, not replaced"},
      {{"--write-site", "folder", "--force"}, "folder is a directory, not replaced"},
      {{"--write-site", "folder/"}, "folder/ names a folder, not a file"},
      {{"--write-site", "gone/site.json"}, "gone/site.json cannot be made: gone: no such file"},
      {{"--write-site", ""}, "the path is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--scan", "--serial", sim.path(), "--scan-slaves", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = host(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_text("site.json"), "old");
  EXPECT_EQ(read_text("victim"), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat("fifo", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat("link.json", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(sim.end().find("0 requests handled"), std::string::npos);
}

// The file is made under a name no one can plant beforehand: a link at the
// old temporary name leads nowhere the scan writes. --force replaces a
// site file, keeping its mode, and leaves nothing else behind.
TEST(HostScan, SiteFileWrittenWithoutFollowingPlantedLinks) {
  drelk_test::ScopedWorkDir dir;
  Simulator sim({"--slave", "1", "--set", "2=1"});
  drelk_test::write_file("victim", "precious");
  ASSERT_EQ(::symlink("victim", "site.json.new"), 0);
  const std::vector<std::string> scan = {"--scan", "--serial",     sim.path(), "--scan-slaves",
                                         "1",      "--write-site", "site.json"};
  auto r = host(scan);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text("victim"), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat("site.json", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(read_text("site.json").find("\"devices\""), std::string::npos);

  ASSERT_EQ(::chmod("site.json", 0664), 0);  // past a umask of 022
  drelk_test::write_file("site.json", "old");
  auto forced = scan;
  forced.push_back("--force");
  r = host(forced);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text("site.json").find("\"devices\""), std::string::npos);
  ASSERT_EQ(::lstat("site.json", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"site.json", "site.json.new", "victim"}));
}

// A port another program holds: one line naming it, status 1, nothing sent.
TEST(HostScan, PortInUseStopsTheScan) {
  Simulator sim({"--slave", "1"});
  host::FileDescriptor holder(::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  const auto r = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1-5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "drelk-host: scan: 5 probes (5 addresses at 1 framing(s)), 560 ms at most if "
            "nothing answers\ndrelk-host: scan stopped: cannot open " +
                sim.path() + ": port in use by another program\n");
  EXPECT_NE(sim.end().find("0 requests handled"), std::string::npos);
}

// A controller that loses a request sent too soon after its reply: the scan
// measures the silence it needs and writes it, and the site runs as it
// stands (without it every request after a reply was lost).
TEST(HostScan, TurnaroundMeasuredAndTheSiteRunsAsItStands) {
  drelk_test::ScopedWorkDir dir;
  // 45 ms: a step below passes only if the host is late by 25 ms three
  // times in a row; a late host only makes the silence longer.
  Simulator sim({"--slave", "1", "--turnaround-ms", "45", "--set", "2=2"});
  const auto scan = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1", "--print", "json",
                          "--write-site", "site.json", "--site-name", "bench-1"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find(R"("turnaround_ms":50})"), std::string::npos) << scan.out;
  EXPECT_NE(scan.err.find("drelk-host: scan: slave 1 needs 50 ms of silence after a reply"),
            std::string::npos)
      << scan.err;
  EXPECT_NE(read_text("site.json").find("\"turnaround_ms\" : 50"), std::string::npos);
  // The scan's last reply may be only milliseconds before the run's first
  // request, which the run cannot know of: round 2 shows the file's own.
  const auto run = host({"--site", "site.json", "--rounds", "2", "--delay-scale", "0"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (int device = 1; device <= 2; ++device) {
    SCOPED_TRACE("device " + std::to_string(device));
    EXPECT_NE(run.err.find("device " + std::to_string(device) + ": round 2 completed"),
              std::string::npos)
        << run.err;
  }
}

// A framing the port cannot take (a pseudo-terminal has no parity) is
// skipped with one line naming it; the scan goes on at the others, and
// fails only when the port takes none.
TEST(HostScan, FramingThePortCannotTakeIsSkipped) {
  Simulator sim({"--slave", "1"});
  const auto both = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1-2",
                          "--scan-parities", "E,N", "--scan-timeout-ms", "20", "--print", "json"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out.rfind(R"({"slave":1,"baud":9600,"parity":"N",)", 0), 0u) << both.out;
  EXPECT_NE(both.err.find("drelk-host: scan: " + sim.path() + " cannot take 9600 8E1: "),
            std::string::npos)
      << both.err;
  EXPECT_NE(both.err.find(": skipped\n"), std::string::npos) << both.err;
  const auto none = host({"--scan", "--serial", sim.path(), "--scan-slaves", "1", "--parity", "O"});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_NE(none.err.find("drelk-host: scan stopped: the port takes none of the framings tried\n"),
            std::string::npos)
      << none.err;
}

// A stop signal ends the scan after the probe on the line: what answered
// so far is printed, status 3, no site file.
TEST(HostScan, InterruptedScanTellsWhatAnswered) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    drelk_test::ScopedWorkDir dir;
    Simulator sim({"--slave", "1", "--turnaround-ms", "40", "--set", "2=1"});
    Child scan(DRELK_HOST_PROGRAM, {"--scan", "--serial", sim.path(), "--scan-timeout-ms", "200",
                                    "--print", "json", "--write-site", "site.json"});
    // Told once slave 1 is measured, long before slave 247 is probed.
    ASSERT_TRUE(scan.wait_for("slave 1 needs", 30s)) << scan.err;
    scan.signal(sig);
    EXPECT_EQ(scan.finish(), 3) << scan.err;
    EXPECT_EQ(scan.out.rfind(R"({"slave":1,"baud":9600,)", 0), 0u) << scan.out;
    EXPECT_NE(scan.err.find("scan interrupted after "), std::string::npos) << scan.err;
    EXPECT_NE(scan.err.find(" 1 answered so far, site.json not written\n"), std::string::npos)
        << scan.err;
    EXPECT_FALSE(std::ifstream("site.json").good());
  }
}

// A program run with its standard output a pipe nobody reads any more.
Run host_into_closed_pipe(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  ::close(out[0]);
  drelk_test::ScopedWorkDir dir;
  std::vector<std::string> all = {DRELK_HOST_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + all[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "",
          read_text("err.txt")};
}

// What the scan and --list-members print is their product: a full disk or
// a reader gone is told, status 1, never lost without a word.
TEST(HostScan, LostOutputIsStatusOne) {
  Simulator sim({"--slave", "1"});
  struct Case {
    std::vector<std::string> args;
    bool full;  // standard output /dev/full, else a pipe whose reader left
    std::string message;
  } cases[] = {
      {{"--scan", "--serial", sim.path(), "--scan-slaves", "1"}, true, "no space left on device"},
      {{"--scan", "--serial", sim.path(), "--scan-slaves", "1", "--print", "json"},
       false,
       "broken pipe"},
      {{"--list-members"}, true, "no space left on device"},
      {{"--list-members"}, false, "broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.full ? " > /dev/full" : " | gone"));
    ::Run r{};
    if (c.full) {
      Child child(DRELK_HOST_PROGRAM, c.args, "/dev/full");
      r.status = child.finish();
      r.err = child.err;
    } else {
      r = host_into_closed_pipe(c.args);
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("drelk-host: standard output: " + c.message + "\n"), std::string::npos)
        << r.err;
  }
}

// drelk-sim --strict-framing where the host's framing cannot show: refused
// with one line, nothing served, rather than answering a host at any
// framing.
TEST(HostScan, StrictFramingRefusedWhereNothingShows) {
  host::FileDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const std::string pair_end = ptsname(master.get());  // as socat leaves one
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--serial", pair_end}, "the port is a pseudo-terminal"},
      {{"--tcp", "127.0.0.1:0"}, "a TCP line has no framing to check"},
      {{"--parity", "E"}, "a controller at 8E1 would answer a host at 8N1"},
      {{"--data-bits", "7"}, "a controller at 7N1 would answer a host at 8N1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--strict-framing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child sim(DRELK_SIM_PROGRAM, args);
    EXPECT_EQ(sim.finish(), 2) << sim.err;
    EXPECT_EQ(sim.out, "");
    EXPECT_EQ(lines_of(sim.err), 1u) << sim.err;
    EXPECT_EQ(sim.err.rfind("drelk-sim: --strict-framing: ", 0), 0u) << sim.err;
    EXPECT_NE(sim.err.find(c.message), std::string::npos) << sim.err;
  }
}

}  // namespace
