// A completed round as the console and the broker show it: the record with
// its time, the alarms and reports that came with it, and how the line's
// counters moved since the device's last shown round.
#pragma once

#include <json/value.h>

#include <ctime>

#include "device_events.h"
#include "record_view.h"

namespace drelk_host {

// The round's record to print; its time is the record's own stamp, or `now`
// when the stamp is no time. Null when the round stored no record.
std::optional<PrintedRecord> round_record(unsigned data_id, DeviceEvents::Round round,
                                          const Json::Value& link_change, std::time_t now);

// Follows one device's line counters from shown round to shown round.
class LinkChange {
 public:
  // The change since the last take, `now` becoming the base.
  Json::Value take(const Json::Value& now);

 private:
  Json::Value last_;  // the counters at the last shown round; null at first
};

}  // namespace drelk_host
