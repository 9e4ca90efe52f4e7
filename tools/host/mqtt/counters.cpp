/*
 * Renders one snapshot of the output's counters in two forms, a line of text and a JSON object.
 * Both walk the kinds by number from 0 to kKinds - 1, so a Kind's value has to match its slot in
 * dropped.
 */
#include "counters.h"

namespace drelk_mqtt {

std::string summary(const Counters& c) {
  std::string text = std::string("mqtt ") + (c.connected ? "connected" : "not connected") + ", " +
                     std::to_string(c.sent) + " sent, " + std::to_string(c.queued) + " queued, " +
                     std::to_string(c.in_flight) + " in flight, dropped";
  for (std::size_t k = 0; k < kKinds; ++k) {
    text += " " + std::to_string(c.dropped[k]) + " " + kind_name(static_cast<Kind>(k));
  }
  return text;
}

Json::Value to_json(const Counters& c) {
  Json::Value v(Json::objectValue);
  v["connected"] = c.connected;
  v["sent"] = Json::UInt64(c.sent);
  v["queued"] = Json::UInt64(c.queued);
  v["in_flight"] = Json::UInt64(c.in_flight);
  v["connections"] = Json::UInt64(c.connections);
  v["attempts"] = Json::UInt64(c.attempts);
  // Null at first; the loop's first keyed write turns it into an object.
  Json::Value& dropped = v["dropped"];
  for (std::size_t k = 0; k < kKinds; ++k) {
    dropped[kind_name(static_cast<Kind>(k))] = Json::UInt64(c.dropped[k]);
  }
  return v;
}

}  // namespace drelk_mqtt
