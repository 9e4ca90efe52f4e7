// drelk-host against an outside Modbus slave (pymodbus) whose timing moves:
// a slave that answers slowly but within the timeout, one whose reply once
// comes after its exchange has timed out, and a TCP server that goes away
// and comes back. RTU on a socat pair and TCP on the loopback. Every wait
// is for a line of the host's or the slave's, never for a time.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"
#include "pymodbus_peer.h"
#include "trace_file.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using namespace std::chrono_literals;

using drelk_test::have_pymodbus;
using Kind = drelk_test::PeerLine;
using Slave = drelk_test::PymodbusSlave;

int served(int address) {
  return drelk_test::pymodbus_served(address);
}
const char* kind_name(Kind k) {
  return drelk_test::peer_line_name(k);
}

class Motion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_pymodbus()) GTEST_SKIP() << "python3-pymodbus (with python3-serial-asyncio) absent";
  }
  drelk_test::ScopedWorkDir dir;
};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---- a slow slave

struct Slow {
  Kind kind;
  int latency_ms;
};

class SlowSlave : public Motion, public ::testing::WithParamInterface<Slow> {};

// Asked with the line's one-second timeout, a slave answering in 150 or
// 500 ms completes the second round at the latest, and the one after (at
// 500 ms the last of two: a round takes 8 s).
TEST_P(SlowSlave, ComesOnline) {
  const Slow c = GetParam();
  const int rounds = c.latency_ms < 500 ? 3 : 2;
  Slave slave(c.kind, {"--latency", std::to_string(c.latency_ms)});
  Child host(DRELK_HOST_PROGRAM, with(slave.line(), {"--rounds", std::to_string(rounds),
                                                     "--delay-scale", "0", "--interval", "0"}));
  EXPECT_EQ(host.finish(), 0) << host.err;
  EXPECT_NE(host.err.find("round " + std::to_string(rounds) + " completed"), std::string::npos)
      << host.err;
  EXPECT_TRUE(host.err.find("round 1 completed") != std::string::npos ||
              host.err.find("round 2 completed") != std::string::npos)
      << host.err;
}

INSTANTIATE_TEST_SUITE_P(Latencies, SlowSlave,
                         ::testing::Values(Slow{Kind::rtu, 150}, Slow{Kind::rtu, 500},
                                           Slow{Kind::tcp, 150}, Slow{Kind::tcp, 500}),
                         [](const auto& info) {
                           return std::string(kind_name(info.param.kind)) + "_" +
                                  std::to_string(info.param.latency_ms) + "ms";
                         });

// ---- a reply after its timeout

class LateReply : public Motion, public ::testing::WithParamInterface<Kind> {};

// The reply to the unit's run mode (register 288) comes 1.1 s after its
// request, while the host has moved on: the rounds after it complete, and
// every value handed to the device is the one the slave holds at the
// address it was asked for.
TEST_P(LateReply, IsNeverTakenForAnotherRequests) {
  Slave slave(GetParam(), {"--late", "288:1100"});
  Child host(DRELK_HOST_PROGRAM, with(slave.line(), {"--rounds", "3", "--delay-scale", "0",
                                                     "--interval", "0", "--trace", "trace.jsonl"}));
  EXPECT_EQ(host.finish(), 0) << host.err;
  EXPECT_NE(host.err.find("round 2 completed"), std::string::npos) << host.err;
  EXPECT_NE(host.err.find("round 3 completed"), std::string::npos) << host.err;

  // A call's line follows the operations it made: requests and the
  // outcomes that answer them go in order.
  std::deque<Json::Value> asked;
  int handed = 0;
  for (const auto& line : drelk_test::trace_file_lines("trace.jsonl")) {
    if (line.get("op", "") == "modbus_read_registers") asked.push_back(line["args"]);
    const std::string call = line.get("call", "").asString();
    if (call != "process_payload" && call != "on_error") continue;
    ASSERT_FALSE(asked.empty());
    const int address = asked.front()[0].asInt();
    asked.pop_front();
    if (call == "on_error") continue;
    SCOPED_TRACE("read at " + std::to_string(address));
    const auto& registers = line["registers"];
    for (Json::ArrayIndex i = 0; i < registers.size(); ++i) {
      EXPECT_EQ(registers[i].asInt(), served(address + static_cast<int>(i)));
    }
    ++handed;
  }
  EXPECT_GE(handed, 32 + 2);
}

INSTANTIATE_TEST_SUITE_P(Lines, LateReply, ::testing::Values(Kind::rtu, Kind::tcp),
                         [](const auto& info) { return kind_name(info.param); });

// ---- a gateway gone and back

// Waits until the host has told `count` rounds of device `unit` after
// `from` whose line holds `word` ("completed", "stopped"), until `until` at
// the latest.
bool rounds_told(Child& host, int unit, std::size_t from, const char* word, int count,
                 std::chrono::steady_clock::time_point until) {
  const std::string prefix = "device " + std::to_string(unit) + ": round ";
  for (int seen = 0; seen < count;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms || !host.wait_for(prefix, left, from)) return false;
    const auto at = host.err.find(prefix, from);
    if (!host.wait_for("\n", left, at)) return false;
    const auto end = host.err.find('\n', at);
    if (host.err.substr(at, end - at).find(word) != std::string::npos) ++seen;
    from = end;
  }
  return true;
}

// Six units behind one TCP server that goes away until every unit is
// offline, and comes back on the same port: every unit completes a round
// again within its back-off cap (4 s) and two rounds. (Outages of minutes
// are the simulated field's: there they cost no time.)
TEST_F(Motion, EveryUnitBehindAReturnedGatewayIsPolledAgain) {
  constexpr int kUnits = 6;
  Slave slave(Kind::tcp, {}, "1,2,3,4,5,6");
  {
    std::ofstream site("site.json");
    site << R"({"line": {"tcp": "127.0.0.1:)" << slave.port()
         << R"(", "response_timeout_ms": 300}, "interval_s": 0.2, "backoff_max_s": 4,)"
         << R"( "offline_after_s": 1, "devices": [)";
    for (int u = 1; u <= kUnits; ++u) {
      site << (u > 1 ? "," : "") << R"({"data_id": )" << u << R"(, "slave": )" << u
           << R"(, "settings": {"appSetting": {"index": )" << u << R"(, "b_mode": 2}}})";
    }
    site << "]}";
  }
  Child host(DRELK_HOST_PROGRAM, {"--site", "site.json", "--delay-scale", "0"});
  const auto started = std::chrono::steady_clock::now() + 10s;
  for (int u = 1; u <= kUnits; ++u) {
    ASSERT_TRUE(rounds_told(host, u, 0, "completed", 1, started)) << "unit " << u << "\n"
                                                                  << host.err;
  }
  slave.stop();
  const std::size_t gone = host.err.size();
  for (int u = 1; u <= kUnits; ++u) {
    const std::string text = "device " + std::to_string(u) + ": link offline";
    ASSERT_TRUE(host.wait_for(text, 10s, gone)) << text << "\n" << host.err;
  }
  slave.start();
  const std::size_t back = host.err.size();
  // The cap, two rounds of at most 16 exchanges, and a margin for a loaded machine.
  const auto recovered = std::chrono::steady_clock::now() + 10s;
  for (int u = 1; u <= kUnits; ++u) {
    EXPECT_TRUE(rounds_told(host, u, back, "completed", 1, recovered))
        << "unit " << u << " after the return\n"
        << host.err.substr(back);
  }
  host.signal(SIGTERM);
  host.finish();
}

}  // namespace
