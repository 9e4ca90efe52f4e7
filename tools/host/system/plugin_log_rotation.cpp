#include "plugin_log_rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_descriptor.h"
#include "plugin_library.h"

namespace drelk_host {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw HostError("plug-in log " + path + ": cannot " + what + ": " + std::strerror(errno));
}

}  // namespace

bool rotate_plugin_log(int fd, const std::string& path, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("look at it", path);
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) < max_bytes) return false;
  // Opened before the rename: a new file that cannot be made leaves the
  // old one where it is, still written to.
  // A ".new" left by a rotation cut short goes first; the new file is
  // made, never opened as something already there.
  const std::string next = path + ".new";
  ::unlink(next.c_str());
  host::FileDescriptor fresh(
      ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fresh.valid()) fail("make " + next, path);
  if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) {
    ::unlink(next.c_str());
    fail("rename it " + path + ".1", path);
  }
  if (std::rename(next.c_str(), path.c_str()) != 0) fail("rename " + next, path);
  if (::dup2(fresh.get(), fd) < 0) fail("write the new file", path);
  return true;
}

}  // namespace drelk_host
