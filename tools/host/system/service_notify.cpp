/*
 * Reports the host's state to systemd. The constructor settles once whether there is a manager and
 * how often to ping it; all messages then pass through one send function that does nothing without
 * a manager. A free function builds the status text from the devices' rounds.
 */
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>

namespace drelk_host {

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  managed_ = socket && *socket;
  uint64_t usec = 0;
  // Also checks WATCHDOG_PID: a watchdog meant for another process is not ours.
  if (managed_ && sd_watchdog_enabled(0, &usec) > 0) {
    // A timeout of 30 s gives a ping every 15 s.
    ping_every_ = std::chrono::microseconds(usec / 2);
  }
}

void ServiceNotifier::ready() const {
  send("READY=1");
}

void ServiceNotifier::stopping() const {
  send("STOPPING=1");
}

void ServiceNotifier::status(const std::string& text) const {
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  send("STATUS=" + line);
}

void ServiceNotifier::watchdog() const {
  if (ping_every_.count() > 0) send("WATCHDOG=1");
}

void ServiceNotifier::send(const std::string& message) const {
  // A manager that cannot be told is no reason to stop polling.
  if (managed_) sd_notify(0, message.c_str());
}

std::string rounds_status(const std::vector<DeviceRound>& devices,
                          std::chrono::steady_clock::time_point now) {
  std::string text;
  for (const auto& d : devices) {
    if (!text.empty()) text += "; ";
    text += std::to_string(d.data_id) + ": ";
    if (!d.state.empty()) text += d.state + ", ";
    if (d.round <= 0) {
      text += "no round yet";
      // Without a completed round, done_at means nothing, so no age is shown.
      continue;
    }
    // Whole seconds, rounded down: 3.9 s reads as 3. A round stamped later than `now` shows 0.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - d.done_at).count();
    text += "round " + std::to_string(d.round) + ", " +
            std::to_string(std::max<long long>(age, 0)) + " s ago";
  }
  return text;
}

}  // namespace drelk_host
