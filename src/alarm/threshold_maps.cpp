#include <json/value.h>

#include <string>
#include <tuple>

#include "alarm_rules.h"
#include "drelk.h"

namespace {

// Snapshot values that limits compare with: integers and reals. Booleans
// and texts (enumerated states such as "在线") are not numbers here.
bool is_number(const Json::Value& v) {
  switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return true;
    default:
      return false;
  }
}

}  // namespace

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::CheckSignalThresholdMap(SignalThresholdMap& map,
                                                                    bool upper) {
  // Read through a const reference: a lookup never adds a member.
  const Json::Value& snapshot = jsonSnapshot_;
  if (!snapshot.isObject()) return;  // no round published yet
  for (auto& [name, limit] : map) {
    if (!snapshot.isMember(name)) continue;
    const Json::Value& member = snapshot[name];
    if (!is_number(member)) continue;
    auto& [alarm_id, threshold, recover, active, level] = limit;
    const float v = member.asFloat();
    active = drelk_alarm::threshold_raised(active, v, threshold, recover, upper);
    const std::string text =
        active ? drelk_alarm::threshold_alarm_text(v, threshold, upper) : std::string();
    this->CheckThresholdBool(level, name, alarm_id, drelk_alarm::float_text(v), text, active, 1);
  }
}

template void DrelkBase::CheckSignalThresholdMap(SignalThresholdMap&, bool);
