// Whether a device counts as available to the outside: its values are
// fresh and its line works.
#pragma once

#include <chrono>
#include <optional>

namespace drelk_mqtt {

// Values older than this no longer describe the device.
constexpr std::chrono::seconds kStaleAfter{60};

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

// Online when a round has completed (`since_last_round` is its age) less
// than `stale_after` ago and the line is up.
bool device_online(std::optional<std::chrono::seconds> since_last_round, bool line_up,
                   std::chrono::seconds stale_after = kStaleAfter);

}  // namespace drelk_mqtt
