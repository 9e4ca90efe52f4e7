// What the server shows of a site: a copy the loop thread hands over once
// per round, never the host's own objects, so a request reads nothing the
// rounds are changing.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "device_events.h"
#include "drelk_data.h"
#include "history.h"
#include "record_view.h"
#include "round_outputs.h"

namespace drelk_http {

struct DeviceState {
  unsigned data_id = 0;
  int slave = 0;                        // its slave address (unit on TCP); 0 not yet told
  std::uint64_t rounds_ended = 0;       // since the run began, over restarts
  std::uint64_t rounds_completed = 0;   // of those, rounds that stored their record
  std::optional<drelk_Data_t> record;   // the last stored record
  std::optional<HistoryValues> values;  // its numeric members, as the history keeps them
  std::int64_t last_completed = 0;      // unix seconds of its end; 0 none yet
  std::int64_t last_round = 0;          // unix seconds of the last round's end; 0 none yet
  bool last_round_completed = false;    // whether that round stored its record
  Json::Value health;                   // the host's health of it; null until told
  std::map<std::string, drelk_host::AlarmChange> alarms;  // active now, by name
  std::map<std::string, float> reports;                   // last analog report per signal
};

struct SiteState {
  std::string version;                      // the program's
  std::string name;                         // the site's; every series' `site` label
  std::map<unsigned, DeviceState> devices;  // by data ID
  Json::Value line;                         // the line's counters; null before the first round
  bool line_up = true;                      // the port is open
  Json::Value mqtt;                         // the MQTT output's counters; null without one
};

// The state a device's health names: "unknown" until it is told.
std::string state_of(const DeviceState& d);

// A round's end as the runner tells it: what the round brought (its
// record, the alarms raised and cleared in order, its reports), the
// device's counts and whether the round completed, at `time` (unix
// seconds).
void take_round(DeviceState& d, const drelk_host::DeviceEvents::Round& round,
                const drelk_host::DeviceCounts& counts, bool completed, std::int64_t time);

}  // namespace drelk_http
