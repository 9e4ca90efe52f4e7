// What the MQTT output has done so far, for the link counters and the end
// line.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "out_queue.h"

namespace drelk_mqtt {

struct Counters {
  std::uint64_t sent = 0;                       // acknowledged by the broker
  std::size_t queued = 0;                       // waiting for the connection
  std::size_t in_flight = 0;                    // handed over, not yet acknowledged
  std::array<std::uint64_t, kKinds> dropped{};  // given up to keep the queue bounded, by kind
  std::uint64_t connections = 0;                // sessions opened
  std::uint64_t attempts = 0;                   // connection attempts made
  bool connected = false;                       // a session is open now
};

// "mqtt connected, 12 sent, 0 queued, 0 in flight, dropped 3 state 0 report
// 0 result 0 alarm".
std::string summary(const Counters& c);

// {"connected", "sent", "queued", "in_flight", "connections", "attempts",
// "dropped": {kind: n}}.
Json::Value to_json(const Counters& c);

}  // namespace drelk_mqtt
