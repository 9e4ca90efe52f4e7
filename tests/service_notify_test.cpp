// What the service manager receives: the test stands in for it with a
// datagram socket of its own named by NOTIFY_SOCKET.
#include "service_notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "manager_socket.h"

namespace {

using namespace std::chrono_literals;
using drelk_host::ServiceNotifier;
using drelk_test::ManagerEnvironment;
using drelk_test::ManagerSocket;

// Both strings live at namespace scope, so the c_str() pointers kept in the case table stay valid
// for the whole test.
const std::string kSelf = std::to_string(getpid());
// Only has to differ from kSelf; no process with this number needs to exist.
const std::string kOther = std::to_string(getpid() + 1);

// Each case sets up its own socket and environment, makes one call on a new notifier, and compares
// the complete list of messages that arrived.
TEST(ServiceNotify, ManagerReceivesEachMessage) {
  using Call = std::function<void(const ServiceNotifier&)>;
  const Call ready = [](const ServiceNotifier& n) { n.ready(); };
  const Call watchdog = [](const ServiceNotifier& n) { n.watchdog(); };
  struct Case {
    const char* name;
    // A null pointer here or in watchdog_pid stands for a variable that is unset.
    const char* watchdog_usec;
    const char* watchdog_pid;
    Call call;
    std::vector<std::string> received;
    // Half the timeout when the watchdog applies: 2000000 microseconds give 1 s, 3000000 give 1500
    // ms. Zero when it is unset, zero, not a number or meant for another process.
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
    // A new socket per case keeps one case's messages out of the next one's list.
    ManagerSocket manager;
    // The notifier takes no arguments, so the environment has to name the socket before it is
    // built.
    ManagerEnvironment environment(manager.path().c_str(), c.watchdog_usec, c.watchdog_pid);
    const ServiceNotifier notifier;
    // Holds in the unwatched cases too: being managed does not depend on the watchdog variables.
    EXPECT_TRUE(notifier.managed());
    EXPECT_EQ(notifier.watchdog_interval(), c.interval);
    c.call(notifier);
    // Comparing the whole list also catches extra messages; an empty list means the call sent
    // nothing.
    EXPECT_EQ(manager.received(), c.received);
  }
}

// Started by hand, with no manager: nothing is sent, nothing is watched,
// even when a watchdog timeout is left in the environment.
TEST(ServiceNotify, WithoutManagerNothingIsSent) {
  // The socket exists although the environment does not name it, so the last check can show that
  // nothing reached it.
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
  // A made-up current time, handed to rounds_status, makes the ages exact: 3900 ms before it reads
  // as 3 s, and 2 s after it as 0 s.
  const auto now = std::chrono::steady_clock::time_point{} + 1000s;
  struct Case {
    const char* name;
    // With a round count of 0 the text is "no round yet", and the default time beside it is not
    // shown as an age.
    std::vector<DeviceRound> devices;
    const char* status;
  } cases[] = {
      {"no device", {}, ""},
      {"before the first round", {{1, 0, {}, ""}}, "1: no round yet"},
      {"whole seconds, rounded down", {{7, 12, now - 3900ms, ""}}, "7: round 12, 3 s ago"},
      {"in the order given",
       {{3, 5, now, ""}, {1, 0, {}, ""}, {2, 4, now - 61s, ""}},
       "3: round 5, 0 s ago; 1: no round yet; 2: round 4, 61 s ago"},
      {"a time after now counts as now", {{1, 1, now + 2s, ""}}, "1: round 1, 0 s ago"},
      {"with the link state",
       {{1, 9, now - 2s, "online"}, {2, 0, {}, "offline"}},
       "1: online, round 9, 2 s ago; 2: offline, no round yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drelk_host::rounds_status(c.devices, now), c.status);
  }
}

}  // namespace
