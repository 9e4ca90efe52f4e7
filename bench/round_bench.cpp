// What a round costs the device itself, without the link: the 16 replies of
// a round fed through process_payload up to RoundDone, on a backend that
// keeps nothing and with the trace off, in modes 1, 2 and 5 with full
// configuration tables; and the snapshot rebuild and the code-801 text on
// their own. Heap blocks per round are reported next to the time.
#include <benchmark/benchmark.h>
#include <json/value.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "alarm_rules.h"
#include "alloc_count.h"
#include "counting_backend.h"
#include "drelk.h"
#include "system.h"
#include "workdir.h"

namespace {

constexpr unsigned kDataId = 7;
constexpr int kUnit = 1;   // unit polled
constexpr int kMeter = 1;  // meter polled

constexpr int global_reg(int n) {
  return n;
}
constexpr int unit_reg(int n) {
  return kUnit * 256 + n;
}
constexpr int meter_reg(int n) {
  return (kMeter + 15) * 256 + n;
}

// What differs from one round to the next besides the clock.
enum Change : int64_t {
  kClockOnly = 0,   // the controller reports the same values again
  kReadings = 1,    // eleven readings move (temperatures, PM2.5, meter)
  kEverything = 2,  // every register changes, every member with it
};

// A register of a running unit and its value.
struct RegisterValue {
  int address;
  uint16_t value;
};

// A unit cooling in summer, online, no alarm; meter drawing 1.5 kW.
const RegisterValue kBase[] = {
    {global_reg(0), 0x007f}, {global_reg(1), 1},   {global_reg(2), 1},   {global_reg(3), 1},
    {global_reg(4), 253},    {global_reg(5), 612}, {global_reg(6), 201}, {global_reg(7), 35},
    {global_reg(8), 48},     {global_reg(9), 2},   {global_reg(10), 1},  {global_reg(11), 1},
    {global_reg(12), 1},     {global_reg(13), 0},  {unit_reg(16), 4},    {unit_reg(17), 9},
    {unit_reg(18), 0},       {unit_reg(19), 0},    {unit_reg(20), 286},  {unit_reg(21), 655},
    {unit_reg(22), 0},       {unit_reg(23), 0},    {unit_reg(24), 0},    {unit_reg(25), 1234},
    {unit_reg(26), 0},       {unit_reg(27), 567},  {unit_reg(28), 0},    {unit_reg(29), 5},
    {unit_reg(30), 3},       {unit_reg(32), 0},    {unit_reg(34), 280},  {unit_reg(35), 700},
    {unit_reg(36), 20},      {unit_reg(37), 50},   {unit_reg(38), 150},  {unit_reg(39), 200},
    {unit_reg(40), 24},      {unit_reg(41), 5},    {unit_reg(42), 10},   {unit_reg(43), 3},
    {unit_reg(44), 0},       {unit_reg(45), 5},    {meter_reg(0), 0},    {meter_reg(1), 0},
    {meter_reg(2), 1},       {meter_reg(3), 1},    {meter_reg(4), 2},    {meter_reg(5), 0x5314},
    {meter_reg(6), 0},       {meter_reg(7), 523},  {meter_reg(8), 0},    {meter_reg(9), 511},
    {meter_reg(10), 0},      {meter_reg(11), 530},
};

// Flag words: in kEverything rounds their bits flip instead of counting up.
bool is_flag_word(int address) {
  return address == global_reg(0) || address == global_reg(13) || address == unit_reg(18) ||
         address == unit_reg(19);
}

// The controller's register space as the round reads it.
class Controller {
 public:
  Controller() : registers_(65536) {}

  void set_round(unsigned n, Change change) {
    for (const auto& r : kBase) registers_[r.address] = r.value;
    if (change == kReadings) {
      move(global_reg(4), n % 7);          // outdoor temperature
      move(global_reg(5), n % 11);         // outdoor humidity
      move(global_reg(6), n % 5);          // wet bulb temperature
      move(global_reg(7), n % 13);         // indoor PM2.5
      move(global_reg(8), n % 17);         // outdoor PM2.5
      move(unit_reg(20), n % 3);           // indoor highest temperature
      move(unit_reg(21), n % 4);           // indoor highest humidity
      move(meter_reg(5), 100 * (n % 50));  // active power, hundredths
      move(meter_reg(7), 100 * (n % 3));   // phase currents, hundredths
      move(meter_reg(9), 100 * (n % 4));
      move(meter_reg(11), 100 * (n % 5));
    } else if (change == kEverything && n % 2 == 1) {
      for (const auto& r : kBase) {
        registers_[r.address] =
            static_cast<uint16_t>(is_flag_word(r.address) ? ~r.value : r.value + 1);
      }
    }
  }

  const uint16_t* at(int address) const { return registers_.data() + address; }

 private:
  void move(int address, unsigned by) {
    registers_[address] = static_cast<uint16_t>(registers_[address] + by);
  }

  std::vector<uint16_t> registers_;  // by address
};

// Diagnostic lines go nowhere while the device works: the round's own
// "rvSize is" line would otherwise cost a write to the terminal.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class QuietOutput {
 public:
  QuietOutput() : saved_(std::cout.rdbuf(&null_)) {}
  ~QuietOutput() { std::cout.rdbuf(saved_); }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  NullBuffer null_;        // swallows everything
  std::streambuf* saved_;  // std::cout's own buffer
};

// A numeric snapshot member and the value it shows for the base registers.
struct NumericMember {
  std::string name;
  double value;
};

// One device on the counting backend, trace off, a second between rounds.
class Rig {
 public:
  explicit Rig(Change change) : change_(change), reply_(16) {
    dev_.attach(&backend_, {&backend_}, nullptr);
    dev_.set_system(&clock_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void configure(const Json::Value& settings) {
    dev_.Init({}, kDataId, settings);
    dev_.InitSetting(settings);
  }

  void round() {
    clock_.advance(1);
    controller_.set_round(++rounds_, change_);
    dev_.RefreshStatus();
    while (backend_.pending) {
      backend_.pending = false;
      const uint16_t* registers = controller_.at(backend_.address);
      reply_.assign(registers, registers + backend_.count);
      dev_.deliver(reply_);
    }
  }

  drelk& device() { return dev_; }
  const host::CountingBackend& backend() const { return backend_; }

 private:
  Change change_;                  // how the registers move
  unsigned rounds_ = 0;            // rounds run
  host::CountingBackend backend_;  // counts, keeps nothing
  host::FakeSystem clock_;         // advanced by a second per round
  Controller controller_;          // answers the requests
  std::vector<uint16_t> reply_;    // reply handed over, reused
  drelk dev_;                      // the device measured
};

Json::Value mode_setting(int mode) {
  Json::Value settings(Json::objectValue);
  settings["appSetting"]["b_mode"] = mode;
  return settings;
}

// The snapshot's numeric members, read off a rebuild of the base registers,
// so the configurations below name every one of them.
const std::vector<NumericMember>& numeric_members() {
  static const std::vector<NumericMember> members = [] {
    Rig rig(kClockOnly);
    rig.configure(mode_setting(2));
    rig.round();
    rig.device().GenJsonData();
    std::vector<NumericMember> found;
    const Json::Value& snapshot = rig.device().jsonSnapshot_;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
      const auto type = it->type();
      if (type == Json::intValue || type == Json::uintValue || type == Json::realValue) {
        found.push_back({it.name(), it->asDouble()});
      }
    }
    return found;
  }();
  return members;
}

std::string numbered(const char* stem, std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%03zu", stem, n);
  return text;
}

// Mode 1: a signal file naming every numeric member and all 28 alarms, and
// an analog report setting (0.5 band, 5 minutes) per signal.
void configure_mode_1(Rig& rig) {
  drelk_test::ScopedWorkDir dir;
  std::string ini = "[AI]\n";
  Json::Value settings = mode_setting(1);
  Json::Value& reports = settings["aoReportSetting"];
  std::size_t n = 0;
  for (const auto& m : numeric_members()) {
    const std::string id = numbered("120830300", ++n);
    ini += m.name + "=" + id + "," + m.name + "\n";
    reports[id]["absolute"] = 0.5;
    reports[id]["period"] = 5;
  }
  ini += "[ALARM]\n";
  for (std::size_t row = 1; row <= drelk_alarm::kFaultRows; ++row) {
    const std::string& name = drelk_alarm::fault_alarm_name(row);
    ini += name + "=" + numbered("120830270", row) + "," + name + "\n";
  }
  drelk_test::write_file("ini/drelk.ini", ini);
  rig.configure(settings);
}

// Mode 5: every numeric member with two upper and two lower limits around
// its base value, near enough that moving readings cross some of them.
void configure_mode_5(Rig& rig) {
  Json::Value settings = mode_setting(5);
  Json::Value& limits = settings["thresholdSetting"];
  std::size_t n = 0;
  for (const auto& m : numeric_members()) {
    Json::Value& entry = limits[numbered("signal", ++n)];
    entry["SignalName"] = m.name;
    entry["ID"] = numbered("120830300", n);
    const double v = m.value;
    const std::pair<const char*, double> keys[] = {
        {"UpValue", v + 5},    {"UpReconverValue", v + 4},    {"UpAlarmLevel", 2},
        {"Up2Value", v + 20},  {"Up2ReconverValue", v + 18},  {"Up2AlarmLevel", 1},
        {"LowValue", v - 5},   {"LowReconverValue", v - 4},   {"LowAlarmLevel", 2},
        {"Low2Value", v - 20}, {"Low2ReconverValue", v - 18}, {"Low2AlarmLevel", 1},
    };
    for (const auto& [key, value] : keys) entry[key] = value;
  }
  rig.configure(settings);
}

void configure(Rig& rig, int mode) {
  if (mode == 1) {
    configure_mode_1(rig);
  } else if (mode == 5) {
    configure_mode_5(rig);
  } else {
    rig.configure(mode_setting(mode));
  }
}

// Heap blocks, bytes and operator new calls per iteration since `before`.
void report_allocations(benchmark::State& state, const drelk_test::AllocCounts& before) {
  const drelk_test::AllocCounts after = drelk_test::alloc_counts();
  const auto per_iteration = [](uint64_t v) {
    return benchmark::Counter(static_cast<double>(v), benchmark::Counter::kAvgIterations);
  };
  state.counters["allocs"] = per_iteration(after.blocks - before.blocks);
  state.counters["bytes"] = per_iteration(after.bytes - before.bytes);
  state.counters["new"] = per_iteration(after.news - before.news);
}

// A whole round: RefreshStatus, 16 replies, RoundDone.
void BM_Round(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const auto change = static_cast<Change>(state.range(1));
  QuietOutput quiet;
  Rig rig(change);
  configure(rig, mode);
  rig.round();  // the first round builds the snapshot and sizes every buffer
  rig.round();
  const host::CountingBackend counted_before = rig.backend();
  const drelk_test::AllocCounts before = drelk_test::alloc_counts();
  for (auto _ : state) rig.round();
  report_allocations(state, before);
  const auto per_round = [&](unsigned long host::CountingBackend::*count) {
    return benchmark::Counter(static_cast<double>(rig.backend().*count - counted_before.*count),
                              benchmark::Counter::kAvgIterations);
  };
  state.counters["alarms"] = per_round(&host::CountingBackend::alarms);
  state.counters["checks"] = per_round(&host::CountingBackend::thresholds);
  // Of the blocks counted, those of the host's own list of the round's checks.
  state.counters["host_allocs"] = per_round(&host::CountingBackend::rule_blocks);
}

// The rebuild after a round of the device's own: the snapshot shows the
// record of another second each time.
void BM_GenJsonData(benchmark::State& state) {
  const auto change = static_cast<Change>(state.range(0));
  QuietOutput quiet;
  Rig rig(change);
  rig.configure(mode_setting(2));  // rounds leave the snapshot alone
  // Completed rounds to show in turn; two apart are different records.
  std::vector<drelk_Data_t> records;
  for (int i = 0; i < 64; ++i) {
    rig.round();
    records.push_back(rig.device().completedRecord_);
  }
  drelk& dev = rig.device();
  dev.GenJsonData();
  boost::posix_time::ptime shown = dev.completedTime_;
  std::size_t next = 0;
  const drelk_test::AllocCounts before = drelk_test::alloc_counts();
  for (auto _ : state) {
    dev.completedRecord_ = records[next++ % records.size()];
    shown += boost::posix_time::seconds(1);
    dev.completedTime_ = shown;
    dev.GenJsonData();
  }
  report_allocations(state, before);
}

// Code 801 on a snapshot that is up to date: the compact text alone.
void BM_Code801(benchmark::State& state) {
  QuietOutput quiet;
  Rig rig(kReadings);
  rig.configure(mode_setting(5));
  rig.round();
  std::vector<char> out(64 * 1024);
  int length = 0;
  const drelk_test::AllocCounts before = drelk_test::alloc_counts();
  for (auto _ : state) {
    const int ret = rig.device().DeviceIoControl(801, nullptr, 0, out.data(),
                                                 static_cast<int>(out.size()), length);
    benchmark::DoNotOptimize(ret);
  }
  report_allocations(state, before);
  state.counters["text_bytes"] = length;
}

void round_arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mode", "change"});
  for (int mode : {1, 2, 5}) {
    for (Change change : {kClockOnly, kReadings, kEverything}) b->Args({mode, change});
  }
}

BENCHMARK(BM_Round)->Apply(round_arguments);
BENCHMARK(BM_GenJsonData)->ArgName("change")->DenseRange(kClockOnly, kEverything);
BENCHMARK(BM_Code801);

}  // namespace

BENCHMARK_MAIN();
