// drelk-host keeps the plug-in's log file to its bound: a file already past
// it at the start becomes FILE.1 at the run's first look, and the rounds'
// lines go to a new FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "child.h"
#include "plugin_log_rotation.h"
#include "programs.h"
#include "workdir.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HostPluginLog, AFilePastItsBoundIsRotated) {
  drelk_test::ScopedWorkDir dir;
  const std::string earlier(drelk_host::kPluginLogMaxBytes, 'x');
  std::ofstream("plugin.log", std::ios::binary) << earlier;
  drelk_test::Child host(DRELK_HOST_PROGRAM, {"--simulate", "--rounds", "1", "--interval", "0",
                                              "--delay-scale", "0", "--plugin-log", "plugin.log"});
  ASSERT_EQ(host.finish(), 0) << host.err;
  // The lines of the start before the first look close the old file.
  const std::string old = read_all("plugin.log.1");
  EXPECT_TRUE(old.compare(0, earlier.size(), earlier) == 0) << old.size() << " bytes";
  EXPECT_LT(old.size(), 2 * drelk_host::kPluginLogMaxBytes);
  const std::string now = read_all("plugin.log");
  EXPECT_NE(now.find("rvSize is "), std::string::npos) << now.substr(0, 200);
  EXPECT_LT(now.size(), drelk_host::kPluginLogMaxBytes);
}

}  // namespace
