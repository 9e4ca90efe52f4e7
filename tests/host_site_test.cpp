// A site of several devices on one line, end to end: drelk.so loaded with
// dlopen, every device with its own unit and meter of the one controller,
// over a pseudo-terminal pair and over TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "controller.h"
#include "drelk_data.h"
#include "faults.h"
#include "fixture.h"
#include "host_options.h"
#include "runner.h"
#include "server.h"
#include "simulated_line.h"
#include "simulation.h"
#include "site_file.h"
#include "workdir.h"

namespace {

using drelk_host::HostOptions;
using drelk_host::Runner;

// One device of the site: its data ID, unit and meter.
struct Member {
  unsigned data_id;
  int unit;
  int meter;
};

const std::vector<Member> kThree = {{3, 2, 9}, {8, 7, 3}, {15, 15, 10}};

// A record whose every polled field is distinct for this member; the
// global block is the controller's, the same for all.
drelk_Data_t record_of(const Member& m) {
  drelk_Data_t r;
  std::memset(&r, 0, sizeof r);
  r.data_id = m.data_id;
  uint16_t words[54];
  for (int i = 0; i < 54; ++i) {
    words[i] =
        static_cast<uint16_t>(i < 14 ? 0x0100 * i + 7 : 0x1000 * (m.unit % 16) + 0x10 * i + 3);
  }
  drelk_record::put_registers(r, 4, words, 54);
  return r;
}

// The registers the controller serves for every member's unit and meter.
std::vector<std::pair<int, uint16_t>> site_registers(const std::vector<Member>& members) {
  std::map<int, uint16_t> all;
  for (const auto& m : members) {
    for (const auto& [address, value] : drelk_test::registers_for(record_of(m), m.unit, m.meter)) {
      all[address] = value;
    }
  }
  return {all.begin(), all.end()};
}

std::shared_ptr<drelk_host::Site> site_of(const std::vector<Member>& members,
                                          drelk_host::PauseScope scope) {
  auto site = std::make_shared<drelk_host::Site>();
  site->interval_s = 0;
  site->pause_scope = scope;
  for (const auto& m : members) {
    drelk_host::SiteDevice d;
    d.data_id = m.data_id;
    d.settings["appSetting"]["index"] = m.unit;
    d.settings["appSetting"]["meter"] = m.meter;
    d.history = "history-" + std::to_string(m.data_id) + ".bin";
    site->devices.push_back(d);
  }
  return site;
}

HostOptions site_options(std::shared_ptr<const drelk_host::LineFactory> line,
                         std::shared_ptr<drelk_host::Site> site, long rounds) {
  HostOptions o;
  o.plugin = DRELK_PLUGIN_PATH;
  o.line = std::move(line);
  o.rounds = rounds;
  o.delay_scale = 0;
  o.keep_trace = true;
  o.response_timeout_ms = 150;
  o.site = std::move(site);
  return o;
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Every member's records, as published (SendSP), by data ID.
std::map<unsigned, std::vector<std::string>> published(host::Trace& trace) {
  std::map<unsigned, std::vector<std::string>> by_device;
  for (const auto& e : trace.entries()) {
    if (e["op"].asString() != "SendSP") continue;
    by_device[e["device"].asUInt()].push_back(unhex(e["args"][1].asString()));
  }
  return by_device;
}

class HostSite : public ::testing::Test {
 protected:
  drelk_test::ScopedWorkDir dir;  // the histories go here
  std::ostringstream messages;
};

// Each device publishes the registers of its own unit and meter, whatever
// the line and the pause scope; every trace line names its device.
TEST_F(HostSite, EachDevicePublishesItsOwnUnitAndMeter) {
  struct Case {
    const char* line;
    drelk_host::PauseScope scope;
  };
  const Case cases[] = {{"pty", drelk_host::PauseScope::device},
                        {"pty", drelk_host::PauseScope::line},
                        {"tcp", drelk_host::PauseScope::device}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) +
                 (c.scope == drelk_host::PauseScope::line ? " line scope" : " device scope"));
    for (const auto& m : kThree)
      std::filesystem::remove("history-" + std::to_string(m.data_id) + ".bin");
    sim::SimSettings settings;
    settings.frozen = true;
    settings.registers = site_registers(kThree);
    auto simulation = std::make_shared<sim::Simulation>(settings);
    sim::Controller controller;
    controller.freeze(true);
    for (const auto& [address, value] : settings.registers) controller.set(address, value);
    sim::FaultPlan faults;
    std::unique_ptr<sim::Server> server;
    std::shared_ptr<const drelk_host::LineFactory> line;
    if (std::string(c.line) == "tcp") {
      server = sim::Server::on_tcp("127.0.0.1", "0", controller, faults, {});
      server->start();
      const auto where = server->where();
      line = drelk_host::tcp_line(where.substr(0, where.rfind(':')),
                                  where.substr(where.rfind(':') + 1));
    } else {
      line = drelk_host::simulated_line(simulation, {});
    }
    Runner runner(site_options(line, site_of(kThree, c.scope), 2), messages);
    ASSERT_EQ(runner.run(), 0) << messages.str();

    const auto records = published(runner.trace());
    for (const auto& m : kThree) {
      SCOPED_TRACE("data ID " + std::to_string(m.data_id));
      const auto expected = record_of(m);
      ASSERT_EQ(records.count(m.data_id), 1u);
      ASSERT_EQ(records.at(m.data_id).size(), 2u) << "two rounds each";
      for (const auto& bytes : records.at(m.data_id)) {
        ASSERT_EQ(bytes.size(), 119u);
        EXPECT_EQ(bytes.substr(0, 112), std::string(reinterpret_cast<const char*>(&expected), 112));
      }
      EXPECT_EQ(std::filesystem::file_size("history-" + std::to_string(m.data_id) + ".bin"),
                2 * 119u);
    }
    for (const auto& e : runner.trace().entries()) {
      if (e["host"].asString() == "end") {
        ASSERT_EQ(e["devices"].size(), kThree.size());
        EXPECT_EQ(e["devices"][0]["completed"].asUInt(), 2u);
      } else {
        EXPECT_TRUE(e.isMember("device")) << host::compact(e);
      }
    }
    EXPECT_EQ(runner.counters().requests, 3 * 2 * 16u);
  }
}

// The devices take turns on the line, one exchange each: no device waits
// for more than one exchange of each other device that is ready, once each
// has been heard from (until then, it is only probed in the line's idle time).
TEST_F(HostSite, DevicesTakeTurnsExchangeByExchange) {
  sim::SimSettings settings;
  settings.frozen = true;
  auto simulation = std::make_shared<sim::Simulation>(settings);
  Runner runner(site_options(drelk_host::simulated_line(simulation, {}),
                             site_of(kThree, drelk_host::PauseScope::device), 1),
                messages);
  ASSERT_EQ(runner.run(), 0) << messages.str();
  std::vector<unsigned> order;  // whose reply came, in order
  for (const auto& e : runner.trace().entries()) {
    if (e["call"].asString() == "process_payload") order.push_back(e["device"].asUInt());
  }
  ASSERT_EQ(order.size(), 48u);
  // From the reply by which every device has answered, a device has two
  // replies in a row only when the others have had their last.
  std::map<unsigned, std::size_t> last;  // of each device
  for (std::size_t i = 0; i < order.size(); ++i) last[order[i]] = i;
  std::set<unsigned> heard;
  std::size_t i = 0;
  while (heard.size() < kThree.size()) heard.insert(order[i++]);
  for (; i + 1 < order.size(); ++i) {
    if (order[i] != order[i + 1]) continue;
    for (const auto& [other, at] : last) {
      if (other == order[i]) continue;
      EXPECT_LT(at, i + 1) << "device " << order[i] << " took replies " << i << " and " << i + 1
                           << " while device " << other << " was ready";
    }
  }
}

// A control names its device; without a data ID it is refused when there
// is more than one, and so is one for a device the site lacks.
TEST_F(HostSite, ControlsNameTheirDevice) {
  struct Case {
    const char* control;
    const char* refusal;  // empty: it runs
  };
  const Case cases[] = {
      {"8/801", ""},
      {"801", "--control \"801\": name its device as DATA_ID/CODE, the site has 3 devices"},
      {"4/801", "--control \"4/801\": no device has data ID 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    sim::SimSettings settings;
    settings.frozen = true;
    auto o =
        site_options(drelk_host::simulated_line(std::make_shared<sim::Simulation>(settings), {}),
                     site_of(kThree, drelk_host::PauseScope::device), 1);
    o.controls.push_back(drelk_host::parse_control(c.control));
    if (*c.refusal) {
      try {
        Runner runner(o, messages);
        ADD_FAILURE() << "taken";
      } catch (const drelk_host::HostError& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
      continue;
    }
    Runner runner(o, messages);
    ASSERT_EQ(runner.run(), 0);
    unsigned issued_to = 0;
    for (const auto& e : runner.trace().entries()) {
      if (e["call"].asString() == "DeviceIoControl") issued_to = e["device"].asUInt();
    }
    EXPECT_EQ(issued_to, 8u);
  }
}

}  // namespace

namespace {

// The rounds of fifteen devices run on one thread while another asks every
// device for its snapshot, alarms and record and for a point, as a site
// host does from its own threads.
TEST_F(HostSite, QueriesFromAnotherThreadWhileRoundsRun) {
  std::vector<Member> fifteen;
  for (int u = 1; u <= 15; ++u) fifteen.push_back({static_cast<unsigned>(u), u, (u - 1) % 10 + 1});
  sim::SimSettings settings;
  auto o = site_options(drelk_host::simulated_line(std::make_shared<sim::Simulation>(settings), {}),
                        site_of(fifteen, drelk_host::PauseScope::device), 3);
  o.keep_trace = false;
  Runner runner(o, messages);
  const auto devices = runner.devices();
  ASSERT_EQ(devices.size(), 15u);
  std::atomic<bool> over{false};
  std::atomic<unsigned> asked{0};
  std::thread asker([&] {
    std::vector<unsigned char> out(8192);
    while (!over) {
      for (auto* device : devices) {
        for (int code : {801, 803, 999}) {
          int out_len = 0;
          device->io_control(code, nullptr, 0, out.data(), static_cast<int>(out.size()), out_len);
        }
        device->get_value(0, "");
        ++asked;
      }
    }
  });
  const int status = runner.run();
  over = true;
  asker.join();
  EXPECT_EQ(status, 0);
  EXPECT_GT(asked.load(), 0u);
  for (const auto& r : runner.results()) EXPECT_TRUE(r.completed) << r.data_id << ": " << r.why;
  EXPECT_EQ(runner.results().size(), 45u);
}

}  // namespace
