// What a round allocates once the first rounds are done: nothing in mode 2,
// and in modes 1 and 5 no more than the members that changed (here only the
// update time's text) plus the host's own copies of the round's checks.
// Every allocation function of this program counts (alloc_count.cpp).
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "counting_backend.h"
#include "drelk.h"
#include "system.h"
#include "workdir.h"

namespace {

constexpr int kUnit = 1, kMeter = 1;
constexpr int kTemperature = 4;                     // outdoor_temperature
constexpr int kPm25 = 8;                            // outdoor_pm25
constexpr int kSystemAlarms = 13;                   // system_alarm_flags
constexpr int kRunState = kUnit * 256 + 16;         // run_state
constexpr int kUnitFaults = kUnit * 256 + 18;       // unit_fault_flags
constexpr int kUnitAlarms = kUnit * 256 + 19;       // unit_alarm_flags
constexpr int kPowerLow = (kMeter + 15) * 256 + 5;  // meter_active_power_low

// How the controller's registers move between rounds.
enum class Change {
  Clock,     // nothing but the time
  Readings,  // numbers only: temperature, PM2.5, power
  Alarms,    // readings, run state and every alarm word
};

const char* name_of(Change c) {
  switch (c) {
    case Change::Clock:
      return "clock";
    case Change::Readings:
      return "readings";
    case Change::Alarms:
      return "alarms";
  }
  return "?";
}

// A device on a backend that keeps nothing, trace off, answered from a
// register space that changes between rounds.
struct Rig {
  Rig() : registers(65536), reply(16) {
    dev.attach(&backend, {&backend}, nullptr);
    dev.set_system(&clock);
  }

  void configure(int mode) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = mode;
    if (mode == 1) {
      // Two of the names are longer than a string holds in place, so the
      // host's copies of their checks take blocks of their own.
      drelk_test::write_file("ini/drelk.ini",
                             "[AI]\n"
                             "室外温度=120830300001,室外温度\n"
                             "室外PM2．5=120830300002,室外PM2．5\n"
                             "电表有功功率=120830300003,电表有功功率\n"
                             "[ALARM]\n"
                             "外部急停故障=120830270005\n"
                             "清洗故障=120830270028\n");
      settings["aoReportSetting"]["120830300001"]["absolute"] = 0.5;
      settings["aoReportSetting"]["120830300003"]["period"] = 5;
    } else if (mode == 5) {
      // Raised in every other round and cleared in the next.
      Json::Value& entry = settings["thresholdSetting"]["t"];
      entry["SignalName"] = "室外温度";
      entry["ID"] = "120830300001";
      entry["UpValue"] = 27;
      entry["UpReconverValue"] = 26;
      entry["UpAlarmLevel"] = 2;
      entry["LowValue"] = 25.5;
      entry["LowReconverValue"] = 26;
      entry["LowAlarmLevel"] = 2;
      Json::Value& power = settings["thresholdSetting"]["p"];
      power["SignalName"] = "电表有功功率";
      power["ID"] = "120830300003";
      power["Up2Value"] = 1000;
      power["Up2ReconverValue"] = 900;
      power["Up2AlarmLevel"] = 1;
    }
    dev.Init({}, 7, settings);
    dev.InitSetting(settings);
  }

  // One round a second after the last.
  void round(unsigned n, Change change) {
    clock.advance(1);
    if (change != Change::Clock) {
      registers[kTemperature] = static_cast<uint16_t>(n % 2 ? 280 : 250);
      registers[kPm25] = static_cast<uint16_t>(40 + n % 7);
      registers[kPowerLow] = static_cast<uint16_t>(n * 3700);
    }
    if (change == Change::Alarms) {
      registers[kSystemAlarms] = static_cast<uint16_t>(n % 2 ? 0x03ff : 0);
      registers[kRunState] = static_cast<uint16_t>(n % 3);
      registers[kUnitFaults] = static_cast<uint16_t>(n % 2 ? 0 : 0xffff);
      registers[kUnitAlarms] = static_cast<uint16_t>(n * 0x0101);
    }
    dev.RefreshStatus();
    while (backend.pending) {
      backend.pending = false;
      const auto first = registers.begin() + backend.address;
      reply.assign(first, first + backend.count);
      dev.deliver(reply);
    }
  }

  drelk_test::ScopedWorkDir dir;    // holds the signal file of mode 1
  host::CountingBackend backend;    // counts what the device asks of the host
  host::FakeSystem clock;           // a second passes between rounds
  drelk dev;                        // the device measured
  std::vector<uint16_t> registers;  // the controller's register space
  std::vector<uint16_t> reply;      // the reply handed over, reused
};

constexpr unsigned kRounds = 20;  // rounds counted after the first two

// Blocks taken by kRounds rounds after two rounds that saw each of the
// alternating states once, and how many of them the host's copies of the
// round's checks took.
struct Taken {
  uint64_t blocks = 0;
  unsigned long host_blocks = 0;
};

Taken blocks_in_rounds(Rig& rig, Change change) {
  rig.round(0, change);
  rig.round(1, change);
  const unsigned long host_before = rig.backend.rule_blocks;
  const drelk_test::AllocCounts before = drelk_test::alloc_counts();
  for (unsigned n = 2; n < 2 + kRounds; ++n) rig.round(n, change);
  return {drelk_test::alloc_counts().blocks - before.blocks, rig.backend.rule_blocks - host_before};
}

const char* counted() {
  return drelk_test::counts_malloc() ? "" : " (operator new only)";
}

// Mode 2 publishes, stores and reports its 28 alarms every round without a
// single allocation once the first round is done, whatever the record holds.
TEST(RoundAllocations, ModeTwoAllocatesNothingAfterTheFirstRound) {
  Rig rig;
  rig.configure(2);
  const Taken taken = blocks_in_rounds(rig, Change::Alarms);
  EXPECT_EQ(taken.blocks, 0u) << "blocks in " << kRounds << " rounds" << counted();
  EXPECT_EQ(rig.backend.published, kRounds + 2);
  EXPECT_EQ(rig.backend.alarms, 28 * (kRounds + 2));
  EXPECT_GT(rig.backend.active_alarms, 0u);
}

// Modes 1 and 5 rebuild the snapshot each round, yet a round takes no more
// blocks than the members it changed that hold text (here only the update
// time) and the host's own copies of the round's checks with long names.
TEST(RoundAllocations, SnapshotModesBoundedByWhatChanged) {
  struct Case {
    int mode;
    Change change;
  };
  const Case cases[] = {
      {5, Change::Clock},
      {5, Change::Readings},  // numbers take no block
      {1, Change::Readings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " change " << name_of(c.change));
    Rig rig;
    rig.configure(c.mode);
    const Taken taken = blocks_in_rounds(rig, c.change);
    EXPECT_LE(taken.blocks, kRounds + taken.host_blocks)
        << taken.blocks << " blocks in " << kRounds << " rounds, " << taken.host_blocks
        << " of them the host's" << counted();
    // The rounds did their work: alarms of mode 5's limits or mode 1's table.
    EXPECT_EQ(rig.backend.published, kRounds + 2);
    EXPECT_GT(rig.backend.alarms, 0u);
  }
}

}  // namespace
