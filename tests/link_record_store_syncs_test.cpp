// The record store's syncs, counted from the calls it makes (fs_calls.cpp,
// linked into this test) while its clock runs in virtual time: a zero
// window syncs the history once a record; a window syncs each file at most
// once a window and no record waits longer than the window and the tick
// that follows it; every rename of the cache is followed by its folder's
// fsync, and every new cache file is synced before it is named.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fs_calls.h"
#include "record_store.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = host::RecordStore::Clock;
using drelk_test::FsCall;

constexpr std::size_t kSize = 119;

struct Timed {
  FsCall call;
  long long second;  // of virtual time when it was made
};

host::RecordKind kind() {
  host::RecordKind k;
  k.size = kSize;
  k.foreign = [](const unsigned char*, std::size_t) { return std::string(); };
  return k;
}

// Runs a store on `window` for `seconds` of virtual time, a record every
// `every` seconds until `records_until`, the host's tick every second; the
// calls it made, each with its second (the end's: `seconds`).
std::vector<Timed> run(std::chrono::seconds window, long long seconds, long long every,
                       long long records_until) {
  const std::string log = (fs::current_path() / "calls.log").string();
  std::vector<Timed> out;
  const auto take = [&](long long second) {
    const auto calls = drelk_test::read_fs_calls(log);
    for (std::size_t i = out.size(); i < calls.size(); ++i) out.push_back({calls[i], second});
  };
  setenv("DRELK_FS_CALLS", log.c_str(), 1);
  {
    host::RecordStore store("c.bin", "h.bin", kind(), window);
    const Clock::time_point start{};
    for (long long s = 0; s < seconds; ++s) {
      const auto now = start + std::chrono::seconds(s);
      if (s < records_until && s % every == 0) {
        std::string record(kSize, '\1');
        record[1] = static_cast<char>(s);
        EXPECT_EQ(store.store(reinterpret_cast<const unsigned char*>(record.data()), kSize, now),
                  "");
      }
      EXPECT_EQ(store.sync_due(now), "");
      take(s);
    }
  }
  take(seconds);
  unsetenv("DRELK_FS_CALLS");
  fs::remove(log);
  return out;
}

unsigned long long ino_named(const std::vector<Timed>& calls, const std::string& name) {
  for (const auto& t : calls) {
    if (t.call.op == "open" && t.call.name == name) return t.call.ino;
  }
  return 0;
}

TEST(RecordStoreSyncs, AsThePolicySays) {
  struct Case {
    const char* name;
    long long window, seconds, every, records_until;
  } cases[] = {
      {"every record", 0, 30, 1, 30},
      {"a minute, a record a second", 60, 200, 1, 200},
      {"a minute, a site round every 8 s", 60, 300, 8, 300},
      {"a minute, the records stop", 60, 200, 1, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drelk_test::ScopedWorkDir dir;
    const auto calls = run(std::chrono::seconds(c.window), c.seconds, c.every, c.records_until);
    const auto history = ino_named(calls, "h.bin");
    const auto folder = ino_named(calls, ".");
    std::vector<long long> appended, history_syncs;
    std::size_t renames = 0;
    std::set<unsigned long long> synced_files;  // new cache files synced so far
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const FsCall& call = calls[i].call;
      if (call.op == "write" && call.ino == history) appended.push_back(calls[i].second);
      if (call.op == "fdatasync" && call.ino == history) history_syncs.push_back(calls[i].second);
      if (call.op == "fdatasync" && call.ino != history) synced_files.insert(call.ino);
      if (call.op == "link") {
        EXPECT_TRUE(synced_files.count(call.ino)) << "a cache file named before it was synced";
      }
      if (call.op == "rename") {
        ++renames;
        ASSERT_LT(i + 1, calls.size());
        EXPECT_EQ(calls[i + 1].call.op, "fsync") << "a rename not followed by its folder's sync";
        EXPECT_EQ(calls[i + 1].call.ino, folder);
      }
    }
    ASSERT_FALSE(history_syncs.empty());
    EXPECT_EQ(renames, history_syncs.size()) << "one cache replaced at each sync point";
    if (c.window == 0) {
      EXPECT_EQ(history_syncs.size(), appended.size());
    }
    // At most one sync a window; the run's end may sync what waits.
    for (std::size_t i = 1; i + 1 < history_syncs.size(); ++i) {
      EXPECT_GE(history_syncs[i] - history_syncs[i - 1], c.window) << "sync " << i;
    }
    // No record waits past the window and the next tick.
    for (const long long at : appended) {
      const auto sync = std::lower_bound(history_syncs.begin(), history_syncs.end(), at);
      ASSERT_NE(sync, history_syncs.end());
      EXPECT_LE(*sync - at, c.window + 1) << "the record of second " << at;
    }
    std::printf(
        "%s: %zu records, %zu history syncs, %zu cache renames, each with its folder's "
        "fsync, in %lld s of virtual time\n",
        c.name, appended.size(), history_syncs.size(), renames, c.seconds);
  }
}

}  // namespace
