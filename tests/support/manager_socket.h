// A notification socket as a service manager makes one (NOTIFY_SOCKET), in
// a directory of its own, for the tests to read what they are told.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace drelk_test {

class ManagerSocket {
 public:
  ManagerSocket() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drelk-notify-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_ = (dir_ / "notify").string();
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::system_error(errno, std::generic_category(), "bind");
    }
  }
  ~ManagerSocket() {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  const std::string& path() const { return path_; }

  // Every datagram received so far; sd_notify has sent before it returns.
  std::vector<std::string> received() const {
    std::vector<std::string> all;
    while (auto one = next(std::chrono::milliseconds(0))) all.push_back(*one);
    return all;
  }

  // The next datagram, waited for at most `timeout`.
  std::optional<std::string> next(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::filesystem::path dir_;  // holds the socket
  std::string path_;           // the socket's name
  int fd_ = -1;                // the bound socket
};

// Sets the manager's variables for one case and clears them afterwards.
class ManagerEnvironment {
 public:
  ManagerEnvironment(const char* socket, const char* watchdog_usec, const char* watchdog_pid) {
    set("NOTIFY_SOCKET", socket);
    set("WATCHDOG_USEC", watchdog_usec);
    set("WATCHDOG_PID", watchdog_pid);
  }
  ~ManagerEnvironment() {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) unsetenv(name);
  }
  ManagerEnvironment(const ManagerEnvironment&) = delete;
  ManagerEnvironment& operator=(const ManagerEnvironment&) = delete;

 private:
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
};

}  // namespace drelk_test
