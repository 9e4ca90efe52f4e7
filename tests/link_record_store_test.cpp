// The record store never turns what its paths name into something else: a
// device, a FIFO or a directory is refused, a symbolic link is written
// through to its target and stays a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "record_store.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;

const unsigned char kRecord[119] = {7};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A character device of our own (the null device's numbers), where the test
// may make one.
bool make_device(const char* path) {
  return mknod(path, S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// What is not a file is refused by name, and stays as it was.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cache) + "|" + c.history);
    if (!device && (std::string(c.cache) == "device" || std::string(c.history) == "device")) {
      continue;  // no device can be made here
    }
    try {
      host::RecordStore store(c.cache, c.history);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(fs::is_fifo("fifo"));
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
  drelk_test::write_file("data/old.bin", "old");
  fs::create_symlink("data/old.bin", "to-old");
  fs::create_symlink("new.bin", "data/to-new");
  fs::create_symlink("data/to-new", "to-to-new");
  struct Case {
    const char* cache;
    const char* target;
  } cases[] = {{"to-old", "data/old.bin"}, {"to-to-new", "data/new.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache);
    host::RecordStore store(c.cache, "");
    EXPECT_EQ(store.store(kRecord, sizeof kRecord), "");
    EXPECT_TRUE(fs::is_symlink(c.cache));
    EXPECT_EQ(contents(c.target), std::string(reinterpret_cast<const char*>(kRecord), 119));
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
    EXPECT_NO_THROW(host::RecordStore("", history));
  }
  ::close(reader);
}

}  // namespace
