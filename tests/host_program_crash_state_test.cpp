// Every state a power cut may leave drelk-host's cache and history in, from
// the file-system calls of a real run: a run of 20 rounds is recorded (the
// fs_calls library preloaded), every crash state its sync points allow is
// built from the calls (crash_states.h), and the host is started on each.
// In each state, before the start, the cache is a whole record, the old one
// or a newer one and never older than the last the policy promised, and the
// history holds every record the policy promised as synced; the start then
// succeeds and leaves whole records of the device, those promised ones
// still first, a whole cache, and no other file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "crash_states.h"
#include "drelk_data.h"
#include "fs_calls.h"
#include "programs.h"
#include "workdir.h"

#ifndef DRELK_FS_CALLS_LIBRARY
#define DRELK_FS_CALLS_LIBRARY "libdrelk_fs_calls.so"
#endif

namespace {

namespace fs = std::filesystem;
using drelk_test::Child;
using drelk_test::CrashModel;
using drelk_test::CrashState;
using drelk_test::FsCall;

constexpr std::size_t kRecord = sizeof(drelk_Data_t);
constexpr int kRounds = 20;
constexpr std::size_t kAtOnce = 4;  // hosts started side by side on the states

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool own_records(const std::string& bytes) {
  if (bytes.empty() || bytes.size() % kRecord != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += kRecord) {
    if (bytes.compare(at, 4, std::string("\1\0\0\0", 4)) != 0) return false;
  }
  return true;
}

std::vector<std::string> host_args(const std::string& folder, const std::vector<std::string>& more,
                                   int rounds) {
  std::vector<std::string> args = {"--simulate",
                                   "--interval",
                                   "0",
                                   "--delay-scale",
                                   "0",
                                   "--rounds",
                                   std::to_string(rounds),
                                   "--cache",
                                   folder + "cache.bin",
                                   "--history",
                                   folder + "history.bin"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The run recorded: the calls its host made in the working directory.
std::vector<FsCall> recorded_run(const std::vector<std::string>& policy) {
  const std::string log = (fs::current_path() / "calls.log").string();
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A sanitized host takes a library before its runtime when told to.
  const std::string asan_options =
      std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
  setenv("DRELK_FS_CALLS", log.c_str(), 1);
  setenv("LD_PRELOAD", DRELK_FS_CALLS_LIBRARY, 1);
  setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
  Child host(DRELK_HOST_PROGRAM, host_args("", policy, kRounds));
  unsetenv("DRELK_FS_CALLS");
  unsetenv("LD_PRELOAD");
  if (asan) {
    setenv("ASAN_OPTIONS", asan, 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  EXPECT_EQ(host.finish(), 0) << host.err;
  auto calls = drelk_test::read_fs_calls(log);
  fs::remove(log);
  return calls;
}

// What the run promised: each record of the history in the order stored,
// with the number of calls after which a power cut may no longer lose it,
// and whether the cache was to hold it then.
struct Promise {
  std::string record;
  std::size_t kept_from = 0;
  bool in_cache = false;
};

std::vector<Promise> promises(const std::vector<FsCall>& calls, bool every_record) {
  unsigned long long history = 0;
  std::vector<std::size_t> writes;
  std::vector<Promise> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == "open" && calls[i].name == "history.bin") history = calls[i].ino;
    if (calls[i].op == "write" && calls[i].ino == history) {
      writes.push_back(i);
      out.push_back({calls[i].bytes, calls.size(), false});
    }
  }
  // Synced by the time the next round stores: every record, or on the
  // window only the first; everything at the run's end.
  for (std::size_t r = 0; r + 1 < out.size(); ++r) {
    if (every_record || r == 0) out[r] = {out[r].record, writes[r + 1] + 1, true};
  }
  if (!out.empty()) out.back().in_cache = true;
  return out;
}

struct Figures {
  std::size_t tried = 0;
  std::size_t distinct = 0;
  std::size_t torn_met = 0;  // states whose start cut a torn history back
};

// The records a start must keep of a state's history: its whole records
// up to the last one that is not all zeros.
std::string kept_by_start(const CrashState& s) {
  const auto it = s.files.find("history.bin");
  if (it == s.files.end()) return {};
  std::string whole = it->second.substr(0, it->second.size() / kRecord * kRecord);
  while (!whole.empty() &&
         whole.find_first_not_of('\0', whole.size() - kRecord) == std::string::npos) {
    whole.resize(whole.size() - kRecord);
  }
  return whole;
}

class CrashStates : public ::testing::TestWithParam<std::vector<std::string>> {};

// The state before the start: `old_history` synced before the run, the
// promises kept so far.
void check_state(const CrashState& s, const std::string& old_cache, const std::string& old_history,
                 const std::vector<Promise>& promised) {
  std::string floor = old_history;
  std::set<std::string> cache_may_be = {old_cache};
  for (const auto& p : promised) {
    if (p.kept_from <= s.point) {
      floor += p.record;
      if (p.in_cache) cache_may_be = {};
    }
    cache_may_be.insert(p.record);
  }
  ASSERT_TRUE(s.files.count("cache.bin")) << "the cache is gone";
  EXPECT_TRUE(cache_may_be.count(s.files.at("cache.bin")))
      << "the cache holds " << s.files.at("cache.bin").size()
      << " bytes that are neither the last promised record nor a newer one";
  const std::string& history = s.files.count("history.bin") ? s.files.at("history.bin") : "";
  EXPECT_EQ(history.compare(0, floor.size(), floor), 0)
      << "synced records lost: " << history.size() << " bytes, " << floor.size() << " promised";
}

// The folder a run starts from, as the last cut left it: a history with
// zeros past its records, a cache half a minute off (rounds of one second
// are alike to the byte: the old cache must be told from the new), and a
// temporary cache file left between its naming and its rename. Each file
// with its inode, for the model.
std::map<std::string, CrashModel::Entry> folder_after_a_cut(const std::vector<std::string>& policy,
                                                            std::string& old_history) {
  Child first(DRELK_HOST_PROGRAM, host_args("", policy, 2));
  EXPECT_EQ(first.finish(), 0) << first.err;
  old_history = contents("history.bin");
  std::ofstream("history.bin", std::ios::binary | std::ios::app) << std::string(kRecord + 5, '\0');
  std::string cache = contents("cache.bin");
  if (cache.size() == kRecord) {
    auto& second = cache[offsetof(drelk_Data_t, stamp_second)];
    second = static_cast<char>((second + 30) % 60);
  }
  std::ofstream("cache.bin", std::ios::binary | std::ios::trunc) << cache;
  std::ofstream("cache.bin.drelk-tmp-99", std::ios::binary) << cache.substr(0, 60);
  std::map<std::string, CrashModel::Entry> initial;
  for (const char* name : {"cache.bin", "history.bin", "cache.bin.drelk-tmp-99"}) {
    struct stat st;
    EXPECT_EQ(stat(name, &st), 0);
    initial[name] = {static_cast<unsigned long long>(st.st_ino), contents(name)};
  }
  return initial;
}

// Lays out a state in `folder` and starts the host on it.
std::unique_ptr<Child> start_on(const CrashState& s, const fs::path& folder,
                                const std::vector<std::string>& policy) {
  fs::create_directory(folder);
  for (const auto& [name, bytes] : s.files) std::ofstream(folder / name, std::ios::binary) << bytes;
  return std::make_unique<Child>(DRELK_HOST_PROGRAM, host_args(folder.string() + "/", policy, 1));
}

// What the start left: whole records of the device, those it found first;
// a whole cache; no other file.
void check_started(const CrashState& s, const fs::path& folder) {
  const std::string history = contents(folder / "history.bin");
  EXPECT_TRUE(own_records(history)) << history.size() << " bytes";
  EXPECT_EQ(history.compare(0, kept_by_start(s).size(), kept_by_start(s)), 0)
      << "the start changed records it found";
  const std::string cache = contents(folder / "cache.bin");
  EXPECT_EQ(cache.size(), kRecord);
  EXPECT_TRUE(own_records(cache));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"cache.bin", "history.bin"})) << "debris left";
}

TEST_P(CrashStates, EveryStateStartsWithItsPromisesKept) {
  const auto& policy = GetParam();
  const bool every_record = !policy.empty();
  drelk_test::ScopedWorkDir dir;
  std::string old_history;
  const auto initial = folder_after_a_cut(policy, old_history);
  ASSERT_FALSE(HasFailure());
  const std::string old_cache = initial.at("cache.bin").bytes;

  const auto started = std::chrono::steady_clock::now();
  const auto calls = recorded_run(policy);
  ASSERT_FALSE(calls.empty()) << "nothing recorded: is " DRELK_FS_CALLS_LIBRARY " preloaded?";
  const auto promised = promises(calls, every_record);
  ASSERT_EQ(promised.size(), kRounds + 1u);  // the cached record, stored again, and each round
  Figures figures;
  const auto states = CrashModel(initial, calls).states(figures.tried);
  figures.distinct = states.size();

  const auto folder_of = [&dir](std::size_t i) {
    return dir.path() / ("state" + std::to_string(i));
  };
  for (std::size_t from = 0; from < states.size(); from += kAtOnce) {
    std::vector<std::unique_ptr<Child>> hosts;
    for (std::size_t i = from; i < std::min(states.size(), from + kAtOnce); ++i) {
      hosts.push_back(start_on(states[i], folder_of(i), policy));
    }
    for (std::size_t i = from; i < from + hosts.size(); ++i) {
      const CrashState& s = states[i];
      SCOPED_TRACE("cut after call " + std::to_string(s.point) + " of " +
                   std::to_string(calls.size()) + ": " + s.how);
      check_state(s, old_cache, old_history, promised);
      Child& host = *hosts[i - from];
      ASSERT_EQ(host.finish(), 0) << host.err;
      figures.torn_met += host.err.find("of a torn record") != std::string::npos ||
                          host.err.find("of zero bytes") != std::string::npos;
      check_started(s, folder_of(i));
      fs::remove_all(folder_of(i));
    }
    if (HasFatalFailure()) return;
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GT(figures.torn_met, 0u);
  std::printf(
      "crash states (%s): %zu calls recorded, %zu states tried, %zu distinct, each started "
      "on; %zu with a torn history cut back; %.1f s\n",
      every_record ? "--history-sync 0" : "default sync", calls.size(), figures.tried,
      figures.distinct, figures.torn_met, seconds);
}

INSTANTIATE_TEST_SUITE_P(Policies, CrashStates,
                         ::testing::Values(std::vector<std::string>{"--history-sync", "0"},
                                           std::vector<std::string>{}),
                         [](const auto& info) {
                           return info.param.empty() ? "Default" : "EveryRecord";
                         });

}  // namespace
