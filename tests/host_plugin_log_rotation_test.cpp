// The plug-in's log file stays bounded: past its size it becomes FILE.1 and
// the plug-in's descriptor writes on to a new FILE, so that no line is lost
// across the rotation and at most two files of the bound are kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin_library.h"
#include "plugin_log_rotation.h"
#include "workdir.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_through(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(PluginLogRotation, PastItsBoundTheFileStartsAnew) {
  struct Case {
    const char* name;
    std::size_t written;  // bytes in the file before the look
    const char* old_one;  // a FILE.1 there before; null: none
    bool leftover_new;    // a FILE.new left by a rotation cut short
    bool rotated;
  } cases[] = {
      {"under the bound", 99, nullptr, false, false},
      {"at the bound", 100, nullptr, false, true},
      {"past it, an old FILE.1 replaced", 250, "older lines\n", false, true},
      {"past it, a FILE.new left behind", 120, nullptr, true, true},
      {"empty", 0, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drelk_test::ScopedWorkDir dir;
    if (c.old_one) std::ofstream("plugin.log.1") << c.old_one;
    if (c.leftover_new) std::ofstream("plugin.log.new") << "half";
    const int fd = ::open("plugin.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string before(c.written, 'x');
    write_through(fd, before);

    EXPECT_EQ(drelk_host::rotate_plugin_log(fd, "plugin.log", 100), c.rotated);
    write_through(fd, "after\n");
    ::close(fd);
    if (c.rotated) {
      EXPECT_EQ(read_all("plugin.log.1"), before);
      EXPECT_EQ(read_all("plugin.log"), "after\n") << "the descriptor writes to the new file";
    } else {
      EXPECT_EQ(read_all("plugin.log"), before + "after\n");
      EXPECT_EQ(std::filesystem::exists("plugin.log.1"), c.old_one != nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists("plugin.log.new"));
  }
}

// A rotation that cannot rename keeps writing where it did, and says why.
TEST(PluginLogRotation, AFailedRotationLosesNothing) {
  drelk_test::ScopedWorkDir dir;
  std::filesystem::create_directory("plugin.log.1");
  std::ofstream("plugin.log.1/keep") << "x";  // a non-empty directory is never renamed over
  const int fd = ::open("plugin.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  write_through(fd, std::string(200, 'x'));
  try {
    drelk_host::rotate_plugin_log(fd, "plugin.log", 100);
    ADD_FAILURE() << "rotated over a directory";
  } catch (const drelk_host::HostError& e) {
    EXPECT_NE(std::string(e.what()).find("plug-in log plugin.log: cannot rename it plugin.log.1"),
              std::string::npos)
        << e.what();
  }
  write_through(fd, "after\n");
  ::close(fd);
  EXPECT_EQ(read_all("plugin.log"), std::string(200, 'x') + "after\n");
  EXPECT_FALSE(std::filesystem::exists("plugin.log.new"));
}

}  // namespace
