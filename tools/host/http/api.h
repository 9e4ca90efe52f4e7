// The JSON the status page and other programs read: the site with a row
// per device, one device whole, and a device's history.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <vector>

#include "history.h"
#include "site_state.h"

namespace drelk_http {

// The members a device's row on the site shows, by English key.
inline constexpr const char* kRowKeys[] = {"run_state", "indoor_max_temperature",
                                           "indoor_max_humidity", "outdoor_temperature",
                                           "outdoor_humidity"};

// The link states a device may be in, in the order of what needs attention
// first.
inline constexpr const char* kStatesByAttention[] = {"offline", "degraded", "unknown", "online"};

// {"version", "site", "time", "line_up", "line", "mqtt", "summary": {state:
// devices in it}, "devices": [{"device", "slave", "state", "why",
// "last_completed", "last_round", "rounds", "values": {key: member},
// "alarms"}]}, at `now` (unix seconds, the host's clock).
Json::Value site_json(const SiteState& site, std::int64_t now);
// {"device", "slave", "state", "why", "health", "rounds", "last_round",
// "last_completed", "values": [member], "alarms", "reports"}.
Json::Value device_json(const DeviceState& d);
// {"device", "minutes", "slot_s", "members": [{"key", "unit"}], "samples":
// [[time, value, ...]]}: the members' values in the members' order.
Json::Value history_json(unsigned data_id, unsigned minutes, const std::vector<Sample>& samples);

}  // namespace drelk_http
