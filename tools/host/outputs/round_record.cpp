/*
 * Turns a finished round into the record the renderers take, and running line counters into the
 * change between two takes.
 */
#include "round_record.h"

#include <utility>

namespace drelk_host {

std::optional<PrintedRecord> round_record(unsigned data_id, DeviceEvents::Round round,
                                          const Json::Value& link_change, std::time_t now) {
  if (!round.record) return std::nullopt;
  PrintedRecord r;
  r.record = *round.record;
  r.data_id = data_id;
  r.time = stamp_time(r.record);
  if (!r.time) r.time = local_time(now);
  r.alarms = std::move(round.alarms);
  r.reports = std::move(round.reports);
  r.link = link_change;
  return r;
}

Json::Value LinkChange::take(const Json::Value& now) {
  // last_ starts null, so the first take returns each nonzero counter whole.
  Json::Value change = counter_change(last_, now);
  last_ = now;
  return change;
}

}  // namespace drelk_host
