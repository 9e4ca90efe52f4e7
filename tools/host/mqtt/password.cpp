#include "password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.h"
#include "mqtt_error.h"

namespace drelk_mqtt {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw MqttError("--mqtt-password-file " + path + ": " + why);
}

// Without blocking: a FIFO nobody writes to must not hold up the start.
host::FileDescriptor open_regular(const std::string& path) {
  host::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) refuse(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) refuse(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse(path, "not a regular file");
  return fd;
}

// At most `limit` bytes from the start of the file.
std::string read_start(const host::FileDescriptor& fd, const std::string& path, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd.get(), &bytes[got], limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(path, std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::string first_line(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string read_password_file(const std::string& path) {
  const host::FileDescriptor fd = open_regular(path);
  // One byte past the longest line with its line end tells a longer line.
  const std::string start = read_start(fd, path, kMaxPassword + 3);
  const std::string line = first_line(start);
  if (line.size() > kMaxPassword) {
    refuse(path, "the first line is longer than " + std::to_string(kMaxPassword) + " bytes");
  }
  if (line.empty()) refuse(path, "the first line is empty");
  return line;
}

std::string broker_password(const std::string& path, const char* environment) {
  if (!path.empty()) return read_password_file(path);
  return environment ? environment : "";
}

}  // namespace drelk_mqtt
