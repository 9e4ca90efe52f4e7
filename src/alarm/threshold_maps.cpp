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
  // Texts of this thread kept from round to round: once they have grown to
  // the longest text, a raised limit's report builds its text in place.
  thread_local std::string value_text;
  thread_local std::string alarm_text;
  for (auto& [name, limit] : map) {
    const Json::Value* member = snapshot.find(name.data(), name.data() + name.size());
    if (!member || !is_number(*member)) continue;
    auto& [alarm_id, threshold, recover, active, level] = limit;
    const float v = member->asFloat();
    active = drelk_alarm::threshold_raised(active, v, threshold, recover, upper);
    alarm_text.clear();
    if (active) drelk_alarm::threshold_alarm_text(alarm_text, v, threshold, upper);
    value_text.clear();
    drelk_alarm::append_float_text(value_text, v);
    this->CheckThresholdBool(level, name, alarm_id, value_text, alarm_text, active, 1);
  }
}

template void DrelkBase::CheckSignalThresholdMap(SignalThresholdMap&, bool);
