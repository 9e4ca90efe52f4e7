// A test that needs files relative to the working directory runs inside a
// fresh temporary directory; the old one is restored and the directory
// removed at the end.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace drelk_test {

class ScopedWorkDir {
 public:
  ScopedWorkDir() : old_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "drelk-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  ~ScopedWorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_;  // working directory before the test
  std::filesystem::path dir_;  // the temporary directory
};

// Writes a file relative to the working directory, creating its directories.
inline void write_file(const std::string& name, const std::string& text) {
  const auto parent = std::filesystem::path(name).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(name, std::ios::binary) << text;
}

}  // namespace drelk_test
