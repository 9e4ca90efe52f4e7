// drelk-host against drelk-sim with controllers that do not answer: a dead
// one beside live ones is only probed, and goes offline once; one that falls
// silent goes offline, backs off, and is back with its first good reply.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"
#include "trace_file.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using namespace std::chrono_literals;

// The trace's "host" lines of one kind, in order.
std::vector<Json::Value> host_lines(const std::string& kind) {
  std::vector<Json::Value> lines;
  for (auto& line : drelk_test::trace_file_lines("trace.jsonl")) {
    if (line["host"].asString() == kind) lines.push_back(std::move(line));
  }
  return lines;
}

// How many times `text` is in `all`.
std::size_t count_of(const std::string& all, const std::string& text) {
  std::size_t n = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

class HostProgramHealth : public ::testing::Test {
 protected:
  drelk_test::ScopedWorkDir dir;
};

// Slave 3 is nobody: the simulator serves 1 and 2. The live devices
// complete every round; the dead one is asked with the probe timeout
// (given, so that a loaded machine's slow first reply of a live device is
// not taken for silence), its second probe with the line's whole 1000 ms
// if the line has idle time for it (else short again), goes offline once,
// and the end line tells each device's state.
TEST_F(HostProgramHealth, DeadControllerIsProbedBesideLiveOnes) {
  Child sim(DRELK_SIM_PROGRAM, {"--slave", "1", "--slave", "2", "--static", "--quiet"});
  ASSERT_TRUE(sim.wait_for("serving", 20s)) << sim.err;
  const std::string pty = sim.out.substr(0, sim.out.find('\n'));
  drelk_test::write_file("site.json", R"({"line": {"serial": ")" + pty + R"("},
      "devices": [{"data_id": 1, "slave": 1}, {"data_id": 2, "slave": 2},
                  {"data_id": 3, "slave": 3}]})");
  Child host(DRELK_HOST_PROGRAM,
             {"--site", "site.json", "--rounds", "3", "--interval", "0", "--delay-scale", "0",
              "--probe-timeout", "400", "--trace", "trace.jsonl"});
  ASSERT_EQ(host.finish(), 0) << host.err;
  const std::string& err = host.err;
  for (const char* told :
       {"device 1: link online: answering\n", "device 2: link online: answering\n",
        "device 3: link offline: 3 exchanges failed in a row, last timeout: no reply within "
        "400 ms\n",
        "device 1: 3 rounds, 3 completed, link online, 0 failed exchanges\n",
        "device 2: 3 rounds, 3 completed, link online, 0 failed exchanges\n",
        "device 3: 3 rounds, 0 completed, link offline, 3 failed exchanges (timeout 3)\n"}) {
    EXPECT_EQ(count_of(err, told), 1u) << told << "\n" << err;
  }
  // Rounds 1 to 3 stopped and the offline line: the second round's probe
  // short or whole.
  EXPECT_EQ(count_of(err, "no reply within 400 ms") + count_of(err, "no reply within 1000 ms"), 4u)
      << err;
  const auto health = host_lines("health");
  ASSERT_EQ(health.size(), 3u);
  EXPECT_EQ(health[2]["device"].asUInt(), 3u);
  EXPECT_EQ(health[2]["state"].asString(), "offline");
  const auto rounds = host_lines("round");
  ASSERT_FALSE(rounds.empty());
  const auto& last = rounds.back();
  EXPECT_TRUE(last["health"]["latency"].isObject());
  const auto ends = host_lines("end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["devices"][2]["health"]["state"].asString(), "offline");
  EXPECT_EQ(ends[0]["devices"][2]["health"]["total"]["failed"]["timeout"].asUInt(), 3u);
}

// The controller answers 20 requests, then 3 go unanswered: three failed
// exchanges in a row make it offline, its next round waits out the back-off,
// and its first good reply brings it back (degraded while its failures are
// among its last 16 exchanges, then online). Each change is told once, in
// order, on standard error and in the trace.
TEST_F(HostProgramHealth, SilentControllerGoesOfflineAndComesBack) {
  Child host(DRELK_HOST_PROGRAM,
             {"--simulate", "--sim", "--static --silence-after 20 --silent-for 3", "--rounds", "6",
              "--interval", "0", "--delay-scale", "0", "--response-timeout", "300",
              "--probe-timeout", "300", "--trace", "trace.jsonl"});
  ASSERT_EQ(host.finish(), 0) << host.err;
  const std::vector<std::string> states = {"online", "degraded", "offline", "degraded", "online"};
  std::size_t at = 0;
  for (const auto& state : states) {
    at = host.err.find("drelk-host: link " + state + ": ", at);
    ASSERT_NE(at, std::string::npos) << state << "\n" << host.err;
    ++at;
  }
  const auto health = host_lines("health");
  ASSERT_EQ(health.size(), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(health[i]["state"].asString(), states[i]) << "change " << i;
  }
  // Round 4 took it offline; round 5 came after the back-off and answered.
  const auto rounds = host_lines("round");
  ASSERT_EQ(rounds.size(), 6u);
  EXPECT_EQ(rounds[3]["health"]["state"].asString(), "offline");
  EXPECT_TRUE(rounds[5]["completed"].asBool());
  EXPECT_EQ(rounds[5]["health"]["total"]["failed"]["timeout"].asUInt(), 3u);
}

}  // namespace

namespace {

// A controller that answers some requests late (1.25 times the timeout)
// and loses a request that comes within 20 ms of its last reply: the host
// asks it again only after its late reply has come, and the turnaround
// after it, so none is lost; every late reply is dropped, never taken for
// the next request's.
TEST_F(HostProgramHealth, LateRepliesAreWaitedOutAndNoRequestFallsInTheTurnaround) {
  Child host(DRELK_HOST_PROGRAM,
             {"--simulate", "--sim", "--static --turnaround-ms 20 --late 0.3 --late-by 375",
              "--turnaround-ms", "30", "--response-timeout", "300", "--probe-timeout", "300",
              "--rounds", "4", "--interval", "0", "--delay-scale", "0"});
  host.finish();
  const std::string& err = host.err;
  EXPECT_EQ(count_of(err, "ms: lost"), 0u) << err;
  EXPECT_GE(count_of(err, "drelk-sim: late on"), 2u) << err;
  EXPECT_EQ(count_of(err, "short reply"), 0u) << err;
  EXPECT_EQ(count_of(err, "long reply"), 0u) << err;
  EXPECT_NE(err.find(", late replies "), std::string::npos) << err;
}

}  // namespace
