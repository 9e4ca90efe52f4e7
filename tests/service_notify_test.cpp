// What the service manager receives: the test stands in for it with a
// datagram socket of its own named by NOTIFY_SOCKET.
#include "service_notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace std::chrono_literals;
using drelk_host::ServiceNotifier;

// A notification socket as the manager makes one, in a directory of its own.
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
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
      all.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return all;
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

const std::string kSelf = std::to_string(getpid());
const std::string kOther = std::to_string(getpid() + 1);

TEST(ServiceNotify, ManagerReceivesEachMessage) {
  using Call = std::function<void(const ServiceNotifier&)>;
  const Call ready = [](const ServiceNotifier& n) { n.ready(); };
  const Call watchdog = [](const ServiceNotifier& n) { n.watchdog(); };
  struct Case {
    const char* name;
    const char* watchdog_usec;
    const char* watchdog_pid;
    Call call;
    std::vector<std::string> received;
    std::chrono::microseconds interval;
  } cases[] = {
      {"ready", nullptr, nullptr, ready, {"READY=1"}, 0us},
      {"stopping",
       nullptr,
       nullptr,
       [](const ServiceNotifier& n) { n.stopping(); },
       {"STOPPING=1"},
       0us},
      {"status",
       nullptr,
       nullptr,
       [](const ServiceNotifier& n) { n.status("1: round 3, 0 s ago"); },
       {"STATUS=1: round 3, 0 s ago"},
       0us},
      {"a line break cannot add an assignment",
       nullptr,
       nullptr,
       [](const ServiceNotifier& n) { n.status("x\nREADY=1"); },
       {"STATUS=x READY=1"},
       0us},
      {"watched, for this process", "2000000", kSelf.c_str(), watchdog, {"WATCHDOG=1"}, 1s},
      {"watched, no process named", "3000000", nullptr, watchdog, {"WATCHDOG=1"}, 1500ms},
      {"not watched", nullptr, nullptr, watchdog, {}, 0us},
      {"watching another process", "2000000", kOther.c_str(), watchdog, {}, 0us},
      {"a timeout that is no number", "soon", nullptr, watchdog, {}, 0us},
      {"a zero timeout", "0", nullptr, watchdog, {}, 0us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (WATCHDOG_USEC " +
                 (c.watchdog_usec ? c.watchdog_usec : "unset") + ", WATCHDOG_PID " +
                 (c.watchdog_pid ? c.watchdog_pid : "unset") + ")");
    ManagerSocket manager;
    ManagerEnvironment environment(manager.path().c_str(), c.watchdog_usec, c.watchdog_pid);
    const ServiceNotifier notifier;
    EXPECT_TRUE(notifier.managed());
    EXPECT_EQ(notifier.watchdog_interval(), c.interval);
    c.call(notifier);
    EXPECT_EQ(manager.received(), c.received);
  }
}

// Started by hand, with no manager: nothing is sent, nothing is watched,
// even when a watchdog timeout is left in the environment.
TEST(ServiceNotify, WithoutManagerNothingIsSent) {
  ManagerSocket manager;
  ManagerEnvironment environment(nullptr, "2000000", nullptr);
  const ServiceNotifier notifier;
  EXPECT_FALSE(notifier.managed());
  EXPECT_EQ(notifier.watchdog_interval(), 0us);
  notifier.ready();
  notifier.status("idle");
  notifier.watchdog();
  notifier.stopping();
  EXPECT_TRUE(manager.received().empty());
}

TEST(ServiceNotify, StatusNamesEachDevicesLastRound) {
  using drelk_host::DeviceRound;
  const auto now = std::chrono::steady_clock::time_point{} + 1000s;
  struct Case {
    const char* name;
    std::vector<DeviceRound> devices;
    const char* status;
  } cases[] = {
      {"no device", {}, ""},
      {"before the first round", {{1, 0, {}}}, "1: no round yet"},
      {"whole seconds, rounded down", {{7, 12, now - 3900ms}}, "7: round 12, 3 s ago"},
      {"in the order given",
       {{3, 5, now}, {1, 0, {}}, {2, 4, now - 61s}},
       "3: round 5, 0 s ago; 1: no round yet; 2: round 4, 61 s ago"},
      {"a time after now counts as now", {{1, 1, now + 2s}}, "1: round 1, 0 s ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drelk_host::rounds_status(c.devices, now), c.status);
  }
}

}  // namespace
