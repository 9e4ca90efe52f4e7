// drelk-host killed again and again at random points of its rounds, each
// time with its history torn as a power cut may leave it: after every
// restart the cache is whole, the history holds only whole records of this
// device, every record synced before the cut is still there, and no
// temporary file of the cache stays behind. A kill loses nothing the
// process wrote (the kernel keeps it), so this shows the starts mend what
// they find, not that the syncs are where they must be: that is the
// crash-state test's. And the start on every kind of torn tail.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "drelk_data.h"
#include "programs.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using drelk_test::Child;
using namespace std::chrono_literals;

constexpr std::size_t kRecord = sizeof(drelk_Data_t);
constexpr int kRuns = 150;
constexpr const char* kLeftover = "cache.bin.drelk-tmp-";

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Records the host has stored and synced by the time it said so: each
// completed round, and the cached record it stored again at the start.
std::size_t stores_told(const std::string& err) {
  return count(err, " completed") + count(err, " reloaded, ");
}

std::vector<std::string> leftovers_here() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kLeftover, 0) == 0) names.push_back(name);
  }
  return names;
}

std::string torn_note(std::size_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " of a torn record removed";
}

// Every record whole and of data ID 1, the device the runs poll.
bool only_own_records(const std::string& history) {
  if (history.size() % kRecord != 0) return false;
  for (std::size_t at = 0; at < history.size(); at += kRecord) {
    drelk_Data_t r;
    history.copy(reinterpret_cast<char*>(&r), kRecord, at);
    if (r.data_id != 1) return false;
  }
  return true;
}

std::vector<std::string> host_args(const std::vector<std::string>& more) {
  std::vector<std::string> args = {"--simulate",  "--interval",     "0",         "--delay-scale",
                                   "0",           "--cache",        "cache.bin", "--history",
                                   "history.bin", "--history-sync", "0"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(PowerCut, HistoryWholeAndSyncedRecordsKept) {
  drelk_test::ScopedWorkDir dir;
  // Somebody else's files beside the cache, which no start may touch.
  write_file("cache.bin.keep", "a copy of somebody's");
  write_file("history.bin.drelk-tmp-1", "not the cache's");
  const unsigned seed = 2026;
  std::mt19937 random(seed);
  const auto uniform = [&random](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  std::string synced;          // what the host had synced before the last cut
  std::size_t torn_left = 0;   // bytes of a torn record the last cut left
  std::size_t torn_met = 0;    // restarts that cut a torn history back
  std::size_t planted = 0;     // leftovers of the cache made before a start
  std::size_t after_kill = 0;  // leftovers a kill itself left
  std::size_t lost = 0;        // synced records not there after a restart
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    const std::vector<std::string> leftovers = leftovers_here();  // of a kill, or planted
    const std::size_t whole_at_start = (contents("history.bin").size() - torn_left) / kRecord;
    Child host(DRELK_HOST_PROGRAM, host_args({}));
    const std::string rounds = "round " + std::to_string(uniform(1, 4)) + " completed";
    ASSERT_TRUE(host.wait_for(rounds, 20s)) << host.err;
    const std::size_t floor = (whole_at_start + stores_told(host.err)) * kRecord;
    EXPECT_EQ(count(host.err, torn_note(torn_left)), torn_left > 0 ? 1u : 0u) << host.err;
    torn_met += torn_left > 0;
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(name)) << name << " kept";
    host.signal(SIGKILL);
    host.finish();

    const std::string history = contents("history.bin");
    ASSERT_GE(history.size(), floor);
    EXPECT_TRUE(only_own_records(history));
    for (std::size_t at = 0; at < synced.size(); at += kRecord) {
      lost += history.compare(at, kRecord, synced, at, kRecord) != 0;
    }
    const std::string cache = contents("cache.bin");
    ASSERT_EQ(cache.size(), kRecord);
    EXPECT_TRUE(only_own_records(cache));
    after_kill += leftovers_here().size();

    // The cut: what was not known to be synced may be gone, in part, and
    // half of an append may be left where it ended.
    synced = history.substr(0, floor);
    std::string cut = history.substr(0, uniform(floor, history.size()));
    if (uniform(0, 2) == 0) {
      cut.resize(cut.size() / kRecord * kRecord);
      cut += history.substr(0, uniform(1, kRecord - 1));
    }
    torn_left = cut.size() % kRecord;
    write_file("history.bin", cut);
    if (uniform(0, 3) == 0) {
      // A cut while a named temporary cache was complete but not renamed.
      write_file(kLeftover + std::to_string(uniform(2, 99999)),
                 cache.substr(0, uniform(0, kRecord)));
      ++planted;
    }
  }
  // A last run that ends as it should.
  Child host(DRELK_HOST_PROGRAM, host_args({"--rounds", "1"}));
  EXPECT_EQ(host.finish(), 0) << host.err;
  const std::string history = contents("history.bin");
  EXPECT_TRUE(only_own_records(history));
  EXPECT_EQ(history.compare(0, synced.size(), synced), 0);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ((std::set<fs::path>(fs::directory_iterator("."), fs::directory_iterator())),
            (std::set<fs::path>{"./cache.bin", "./history.bin", "./cache.bin.keep",
                                "./history.bin.drelk-tmp-1"}));
  EXPECT_EQ(contents("cache.bin.keep"), "a copy of somebody's");
  EXPECT_GT(torn_met, 0u);
  std::printf(
      "power cuts: %d runs killed, %zu torn histories cut back, %zu leftovers planted "
      "and removed, %zu left by a kill, %zu synced records lost; %zu records kept\n",
      kRuns, torn_met, planted, after_kill, lost, history.size() / kRecord);
}

// Whatever a cut left after the last whole record, and whole records of
// zeros (the size reached the storage, the data did not), the start cuts it
// back, says so once and runs; another device's records still stop it.
TEST(PowerCut, TornTailsOfEveryKindCutBack) {
  drelk_test::ScopedWorkDir dir;
  Child first(DRELK_HOST_PROGRAM, host_args({"--rounds", "4"}));
  ASSERT_EQ(first.finish(), 0) << first.err;
  const std::string records = contents("history.bin");
  ASSERT_EQ(records.size(), 4 * kRecord);  // a record a round, no cache to start from
  std::string other = records.substr(0, kRecord);
  other[0] = 9;
  std::string noise(50, '\0');
  std::mt19937 random(30);
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string zeros(kRecord, '\0');
  struct Case {
    const char* name;
    std::string history;
    int exit;
    std::string told;  // said once at the start
  } cases[] = {
      {"50 zero bytes", records + std::string(50, '\0'), 0, torn_note(50)},
      {"50 random bytes", records + noise, 0, torn_note(50)},
      {"the start of a record", records + records.substr(0, 60), 0, torn_note(60)},
      {"the end of a record", records + records.substr(60, kRecord - 60), 0,
       torn_note(kRecord - 60)},
      {"two records of zeros and 3 bytes", records + zeros + zeros + "\1\2\3", 0,
       "2 records of zero bytes and " + torn_note(3)},
      {"another device's record last", records + other + std::string(50, '\0'), 1,
       "history history.bin holds a record of data ID 9, not 1: not appended to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("history.bin", c.history);
    Child host(DRELK_HOST_PROGRAM, host_args({"--rounds", "1"}));
    EXPECT_EQ(host.finish(), c.exit) << host.err;
    EXPECT_EQ(count(host.err, c.told), 1u) << host.err;
    if (c.exit == 0) {
      const std::string after = contents("history.bin");
      EXPECT_TRUE(only_own_records(after));
      EXPECT_EQ(after.compare(0, records.size(), records), 0);
    } else {
      EXPECT_EQ(contents("history.bin"), c.history);
    }
  }
}

}  // namespace
