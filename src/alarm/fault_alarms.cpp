#include <string>

#include "alarm_reports.h"
#include "alarm_rules.h"
#include "drelk.h"

namespace {

// Mode 2: every row under its fixed ID, level 1, sequence 1.
void report_fixed_ids(drelk& dev) {
  for (std::size_t row = 1; row <= drelk_alarm::kFaultRows; ++row) {
    const std::string& id = drelk_alarm::fault_alarm_id(row);
    const std::string& name = drelk_alarm::fault_alarm_name(row);
    drelk_alarm::report_fault_alarm(dev, 1, id, name,
                                    drelk_alarm::fault_alarm_active(dev.record_, row), 1);
  }
}

// Mode 1: rows 2 to 28 under the IDs the signal configuration gives them,
// level 2, numbered by the host's sequence counter; rows without an ID are
// not reported and take no number.
void report_configured_ids(drelk& dev) {
  for (std::size_t row = 2; row <= drelk_alarm::kFaultRows; ++row) {
    const std::string& name = drelk_alarm::fault_alarm_name(row);
    const auto it = dev.alarmSignalIdMap_.find(name);
    if (it == dev.alarmSignalIdMap_.end() || it->second.empty()) continue;
    drelk_alarm::report_fault_alarm(dev, 2, it->second, name,
                                    drelk_alarm::fault_alarm_active(dev.record_, row),
                                    dev.alarmSequence_);
    ++dev.alarmSequence_;  // 16 bits, wraps to 0
  }
}

}  // namespace

void drelk::RunCheckThreshold() {
  if (b_mode_ == BMode::FixedAlarms) {
    report_fixed_ids(*this);
  } else if (b_mode_ == BMode::SignalFile) {
    report_configured_ids(*this);
  }
}
