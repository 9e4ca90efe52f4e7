// The record store never turns what its paths name into something else: a
// device, a FIFO or a directory is refused, a symbolic link is written
// through to its target and stays a link, a file that holds no records of
// this device is left as it is. What a power cut leaves (a torn history, a
// leftover temporary file) is mended at the opening, and the writes reach
// the storage on the sync policy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "record_store.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = host::RecordStore::Clock;

constexpr std::size_t kSize = 119;

// A record of the test's device (its first byte 1, as a data ID leads a
// record), told apart from others by its second byte.
std::string record(int mark, unsigned char owner = 1) {
  std::string r(kSize, '\0');
  r[0] = static_cast<char>(owner);
  r[1] = static_cast<char>(mark);
  return r;
}

std::string zeros(std::size_t records) {
  return std::string(records * kSize, '\0');
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Records whose first byte is not 1 are another device's.
host::RecordKind kind() {
  host::RecordKind k;
  k.size = kSize;
  k.foreign = [](const unsigned char* b, std::size_t) {
    return b[0] == 1 ? std::string() : "holds a record of data ID " + std::to_string(b[0]);
  };
  return k;
}

host::RecordStore open(const std::string& cache, const std::string& history,
                       std::chrono::seconds window = 0s) {
  return host::RecordStore(cache, history, kind(), window);
}

// The message the opening is refused with; when the store opens, "opened"
// and its notes.
std::string opening(const std::string& cache, const std::string& history) {
  try {
    const auto store = open(cache, history);
    return "opened" + (store.notes().empty() ? "" : ": " + store.notes());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> files_here() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

// A character device of our own (the null device's numbers), where the test
// may make one.
bool make_device(const char* path) {
  return mknod(path, S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// What is not a file is refused by name, and stays as it was. A folder that
// is not there stops the start for the cache as for the history, rather
// than failing at every record.
TEST(RecordStorePaths, RefusesWhatIsNoFile) {
  drelk_test::ScopedWorkDir dir;
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  fs::create_directory("folder");
  fs::create_symlink("fifo", "link-to-fifo");
  const bool device = make_device("device");
  struct Case {
    const char* cache;
    const char* history;
    const char* message;
  } cases[] = {
      {"fifo", "", "cache fifo is not a regular file"},
      {"link-to-fifo", "", "cache link-to-fifo is not a regular file"},
      {"folder", "", "cache folder is not a regular file"},
      {"device", "", "cache device is not a regular file"},
      {"", "device", "history device is not a regular file"},
      {"", "folder", "history folder is not a regular file"},
      {"no/such/c.bin", "", "cannot write cache no/such/c.bin: No such file or directory"},
      {"", "no/such/h.bin", "cannot open history no/such/h.bin: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cache) + "|" + c.history);
    if (!device && (std::string(c.cache) == "device" || std::string(c.history) == "device")) {
      continue;  // no device can be made here
    }
    EXPECT_EQ(opening(c.cache, c.history), c.message);
  }
  EXPECT_TRUE(fs::is_fifo("fifo"));
  EXPECT_FALSE(fs::exists("no"));
  EXPECT_TRUE(fs::is_directory("folder"));
  if (device) {
    EXPECT_TRUE(fs::is_character_file("device"));
  }
}

// A cache that is a symbolic link (to a file, to a file still to be made,
// through a second link) is replaced at its target; the links stay.
TEST(RecordStorePaths, CacheWrittenThroughItsLinks) {
  drelk_test::ScopedWorkDir dir;
  fs::create_directory("data");
  drelk_test::write_file("data/old.bin", record(9));
  fs::create_symlink("data/old.bin", "to-old");
  fs::create_symlink("new.bin", "data/to-new");
  fs::create_symlink("data/to-new", "to-to-new");
  struct Case {
    const char* cache;
    const char* target;
  } cases[] = {{"to-old", "data/old.bin"}, {"to-to-new", "data/new.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache);
    auto store = open(c.cache, "");
    EXPECT_EQ(store.store(bytes(record(7)), kSize, Clock::now()), "");
    EXPECT_TRUE(fs::is_symlink(c.cache));
    EXPECT_EQ(contents(c.target), record(7));
  }
  EXPECT_TRUE(fs::is_symlink("data/to-new"));
  EXPECT_EQ(std::distance(fs::directory_iterator("data"), fs::directory_iterator()), 3);
}

// The history may be a stream: a FIFO with a reader, or the standard output.
TEST(RecordStorePaths, HistoryMayBeAStream) {
  drelk_test::ScopedWorkDir dir;
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const int reader = ::open("fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* history : {"fifo", "/dev/stdout"}) {
    SCOPED_TRACE(history);
    EXPECT_NO_THROW(open("", history));
  }
  ::close(reader);
}

// The cache holds the last record, replaced whole; the history every record
// in order; no temporary file stays behind.
TEST(RecordStore, CacheReplacedHistoryAppended) {
  drelk_test::ScopedWorkDir dir;
  {
    auto store = open("cache.bin", "history.bin");
    EXPECT_FALSE(store.found_cache().has_value());
    EXPECT_EQ(store.store(bytes(record(1)), kSize, Clock::now()), "");
    EXPECT_EQ(store.store(bytes(record(2)), kSize, Clock::now()), "");
  }
  EXPECT_EQ(open("cache.bin", "").found_cache(), record(2));
  EXPECT_EQ(contents("history.bin"), record(1) + record(2));
  EXPECT_EQ(files_here(), (std::set<std::string>{"cache.bin", "history.bin"}));
}

// What the files hold at the opening: another device's records, or bytes
// that are no record, are refused and left as they are; a history that ends
// in part of a record (any bytes) or in records of zeros, as a power cut
// leaves it, is cut back to its last record of data, told once.
TEST(RecordStore, JudgedAtTheOpening) {
  struct Case {
    const char* name;
    std::string cache;    // its bytes; "-": no file
    std::string history;  // its bytes; "-": no file
    std::string refused;  // the message; empty: opened
    std::string history_after;
    std::string notes;  // said at the first opening, after ": "
  } cases[] = {
      {"a signal file as the cache", "[AI]\nx=12\n", "-",
       "cache c.bin is no record of this device (10 bytes, a record has 119): left as it is", "-",
       ""},
      {"a file larger than a record", std::string(4096, '\1'), "-",
       "cache c.bin is no record of this device (4096 bytes, a record has 119): left as it is", "-",
       ""},
      {"another device's cache", record(3, 7), "-",
       "cache c.bin holds a record of data ID 7: left as it is", "-", ""},
      {"an empty cache", "", "-", "", "-", ""},
      {"another device's history", "-", record(1, 7) + record(2, 7),
       "history h.bin holds a record of data ID 7: not appended to", record(1, 7) + record(2, 7),
       ""},
      {"another device's records last", "-", record(1) + record(2, 7),
       "history h.bin holds a record of data ID 7: not appended to", record(1) + record(2, 7), ""},
      {"a short file of somebody else's", "-", "\x05secret\n",
       "history h.bin holds a record of data ID 5: not appended to", "\x05secret\n", ""},
      {"a torn last record", "-", record(1) + record(2) + record(3).substr(0, 50), "",
       record(1) + record(2), ": history h.bin: 50 bytes of a torn record removed"},
      {"a torn first record", "-", record(1).substr(0, 1), "", "",
       ": history h.bin: 1 byte of a torn record removed"},
      {"zeros after the records (the size reached the storage, not the data)", "-",
       record(1) + record(2) + std::string(50, '\0'), "", record(1) + record(2),
       ": history h.bin: 50 bytes of a torn record removed"},
      {"bytes of no record after the records", "-", record(1) + "\x07\xff\x13garbage", "",
       record(1), ": history h.bin: 10 bytes of a torn record removed"},
      {"the end of a record after the records", "-", record(1) + record(2).substr(40), "",
       record(1), ": history h.bin: 79 bytes of a torn record removed"},
      {"whole records of zeros after the records", "-", record(1) + zeros(2), "", record(1),
       ": history h.bin: 2 records of zero bytes removed"},
      {"zeros of many blocks, then part of a record", "-",
       record(1) + record(2) + zeros(130) + record(3).substr(0, 9), "", record(1) + record(2),
       ": history h.bin: 130 records of zero bytes and 9 bytes of a torn record removed"},
      {"nothing but zeros", "-", zeros(3) + std::string(7, '\0'), "", "",
       ": history h.bin: 3 records of zero bytes and 7 bytes of a torn record removed"},
      {"zeros inside, a record of data last", "-", record(1) + zeros(1) + record(2), "",
       record(1) + zeros(1) + record(2), ""},
      {"another device's records, then zeros", "-", record(1, 7) + zeros(1) + std::string(2, '\0'),
       "history h.bin holds a record of data ID 7: not appended to",
       record(1, 7) + zeros(1) + std::string(2, '\0'), ""},
      {"whole records", "-", record(1) + record(2), "", record(1) + record(2), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drelk_test::ScopedWorkDir dir;
    if (c.cache != "-") drelk_test::write_file("c.bin", c.cache);
    if (c.history != "-") drelk_test::write_file("h.bin", c.history);
    EXPECT_EQ(opening("c.bin", "h.bin"), c.refused.empty() ? "opened" + c.notes : c.refused);
    if (c.refused.empty()) {
      const auto store = open("c.bin", "h.bin");
      EXPECT_EQ(store.notes(), "");  // told once, at the first opening
      if (c.cache != "-") {
        EXPECT_EQ(store.found_cache(), c.cache);
      }
    }
    if (c.cache != "-") {
      EXPECT_EQ(contents("c.bin"), c.cache);
    }
    if (c.history_after != "-") {
      EXPECT_EQ(contents("h.bin"), c.history_after);
    }
  }
}

// Bytes another writer left inside a record while the store runs: nothing is
// appended after them, and the file keeps what it has.
TEST(RecordStore, AppendRefusedWhereNoRecordWouldStart) {
  drelk_test::ScopedWorkDir dir;
  auto store = open("", "h.bin");
  EXPECT_EQ(store.store(bytes(record(1)), kSize, Clock::now()), "");
  std::ofstream("h.bin", std::ios::binary | std::ios::app) << "stray";
  EXPECT_EQ(store.store(bytes(record(2)), kSize, Clock::now()),
            "history h.bin does not end at a whole record (5 bytes over): not appended");
  EXPECT_EQ(contents("h.bin"), record(1) + "stray");
}

// A history of years, past 2 GiB (sparse here, its first and last records
// written), is judged and appended to as any other, on the 32-bit target too.
TEST(RecordStore, HistoryPastTwoGibibytes) {
  drelk_test::ScopedWorkDir dir;
  const std::uintmax_t records = (std::uintmax_t{1} << 31) / kSize + 2;
  drelk_test::write_file("h.bin", record(1));
  fs::resize_file("h.bin", records * kSize);
  {
    std::fstream last("h.bin", std::ios::in | std::ios::out | std::ios::binary);
    last.seekp(static_cast<std::streamoff>((records - 1) * kSize));
    last << record(2);
    ASSERT_TRUE(last.good());
  }
  {
    auto store = open("", "h.bin");
    EXPECT_EQ(store.store(bytes(record(3)), kSize, Clock::now()), "");
  }
  EXPECT_EQ(fs::file_size("h.bin"), (records + 1) * kSize);
}

// The cache's leftover temporary files (a crash while one was named) are
// removed at the opening; a file of another name, a link, or one larger
// than a record is somebody else's and stays.
TEST(RecordStore, LeftoversOfTheCacheRemoved) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("c.bin.drelk-tmp-4242", record(1).substr(0, 60));
  drelk_test::write_file("c.bin.drelk-tmp-77", record(2));
  drelk_test::write_file("c.bin.drelk-tmp-big", std::string(kSize + 1, '\1'));
  drelk_test::write_file("c.bin.backup", record(3));
  drelk_test::write_file("d.bin.drelk-tmp-5", record(4));
  fs::create_symlink("c.bin.backup", "c.bin.drelk-tmp-link");
  auto store = open("c.bin", "");
  EXPECT_EQ(store.notes(), "cache c.bin: 2 leftover temporary files removed");
  EXPECT_EQ(files_here(), (std::set<std::string>{"c.bin.drelk-tmp-big", "c.bin.backup",
                                                 "d.bin.drelk-tmp-5", "c.bin.drelk-tmp-link"}));
  EXPECT_EQ(store.store(bytes(record(5)), kSize, Clock::now()), "");
  EXPECT_EQ(files_here().size(), 5u);  // the cache joined them, nothing else
  EXPECT_EQ(contents("c.bin"), record(5));
}

// A policy's sync is due at the first record, then once a record has waited
// the window since the last sync; a zero window makes every record due.
TEST(SyncPolicy, DueAtTheFirstRecordThenAfterTheWindow) {
  struct Case {
    std::chrono::seconds window;
    std::chrono::milliseconds since;  // since the last sync
    bool due;
  } cases[] = {
      {60s, 0ms, false},    {60s, 59999ms, false}, {60s, 60000ms, true},
      {60s, 61000ms, true}, {0s, 0ms, true},       {1s, 999ms, false},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.count()) + " s window, " +
                 std::to_string(c.since.count()) + " ms since");
    host::SyncPolicy policy(c.window);
    EXPECT_TRUE(policy.due(start));
    policy.synced(start);
    EXPECT_EQ(policy.due(start + c.since), c.due);
  }
}

// Within the window the history grows and the cache waits; the record it
// then takes is the newest, and the end of the store takes what still waits.
TEST(RecordStore, CacheFollowsTheSyncPolicy) {
  drelk_test::ScopedWorkDir dir;
  const Clock::time_point t{};
  struct Step {
    int store;                     // the record stored; 0: only sync_due
    std::chrono::milliseconds at;  // since the first
    int cached;                    // the record the cache holds after it
  } steps[] = {
      {1, 0ms, 1},     {2, 10000ms, 1}, {3, 30000ms, 1},  {0, 59000ms, 1},
      {0, 60000ms, 3}, {4, 61000ms, 3}, {5, 120000ms, 5}, {6, 121000ms, 5},
  };
  {
    auto store = open("c.bin", "h.bin", 60s);
    std::string history;
    for (const auto& s : steps) {
      SCOPED_TRACE("record " + std::to_string(s.store) + " at " + std::to_string(s.at.count()));
      if (s.store) {
        EXPECT_EQ(store.store(bytes(record(s.store)), kSize, t + s.at), "");
        history += record(s.store);
      } else {
        EXPECT_EQ(store.sync_due(t + s.at), "");
      }
      EXPECT_EQ(contents("c.bin"), record(s.cached));
      EXPECT_EQ(contents("h.bin"), history);
    }
  }
  EXPECT_EQ(contents("c.bin"), record(6));
  EXPECT_EQ(files_here(), (std::set<std::string>{"c.bin", "h.bin"}));
}

}  // namespace
