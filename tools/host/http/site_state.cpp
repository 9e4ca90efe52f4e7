/*
 * Folds each round's end into the copy of a device that the server shows. Counts and times are
 * overwritten, while the record, alarms and reports keep earlier values where the round brought
 * none.
 */
#include "site_state.h"

namespace drelk_http {

std::string state_of(const DeviceState& d) {
  const Json::Value& state = d.health["state"];
  return state.isString() ? state.asString() : "unknown";
}

void take_round(DeviceState& d, const drelk_host::DeviceEvents::Round& round,
                const drelk_host::DeviceCounts& counts, bool completed, std::int64_t time) {
  d.slave = counts.slave;
  d.rounds_ended = counts.rounds_ended;
  d.rounds_completed = counts.rounds_completed;
  d.last_round = time;
  d.last_round_completed = completed;
  if (completed) d.last_completed = time;
  if (round.record) d.record = *round.record;
  // In the order told: an alarm raised and cleared within one round ends absent.
  for (const auto& a : round.alarms) {
    if (a.active) {
      d.alarms[a.name] = a;
    } else {
      d.alarms.erase(a.name);
    }
  }
  for (const auto& r : round.reports) d.reports[r.signal_id] = r.value;
}

}  // namespace drelk_http
