/*
 * Reports a device offline before its first round and at exactly `stale_after`.
 */
#include "availability.h"

namespace drelk_mqtt {

bool device_online(std::optional<std::chrono::seconds> since_last_round, bool line_up,
                   std::chrono::seconds stale_after) {
  return line_up && since_last_round && *since_last_round < stale_after;
}

}  // namespace drelk_mqtt
