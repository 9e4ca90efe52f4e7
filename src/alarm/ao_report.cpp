#include <cstdint>
#include <string>

#include "alarm_rules.h"
#include "drelk.h"
#include "system.h"

template <typename Data, typename Base, int RecordType>
bool UniDataDevice<Data, Base, RecordType>::CheckAOReport(const std::string& fallback_id,
                                                          const std::string& report_id,
                                                          float value) {
  auto& settings = this->aoSettings_;
  if (settings.empty()) return false;
  auto it = settings.find(report_id);
  if (it == settings.end()) {
    // The host may key the setting by the alarm ID of the signal; the signal
    // then gets its own copy, which later changes to the original do not reach.
    const auto fallback = settings.find(fallback_id);
    if (fallback == settings.end()) return false;
    it = settings.emplace(report_id, fallback->second).first;
  }
  SMDVDevice::BAOSetting& setting = it->second;
  if (!drelk_alarm::ao_report_due(setting, value, this->system().time())) return false;
  setting.lastValue = value;
  setting.lastTime = static_cast<uint32_t>(this->system().time());
  this->SMDVDevice::CheckAOReport(report_id, value);
  return true;
}

template bool DrelkBase::CheckAOReport(const std::string&, const std::string&, float);
