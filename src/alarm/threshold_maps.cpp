#include <json/value.h>

#include <string>

#include "alarm_reports.h"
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
    const float v = member->asFloat();
    limit.active =
        drelk_alarm::threshold_raised(limit.active, v, limit.threshold, limit.recoverValue, upper);
    alarm_text.clear();
    if (limit.active) drelk_alarm::threshold_alarm_text(alarm_text, v, limit.threshold, upper);
    value_text.clear();
    drelk_alarm::append_float_text(value_text, v);
    drelk_alarm::report_limit(*this, limit.level, name, limit.alarmId, value_text, alarm_text,
                              limit.active);
  }
}

template void DrelkBase::CheckSignalThresholdMap(SignalThresholdMap&, bool);
