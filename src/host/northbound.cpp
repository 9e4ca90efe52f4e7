/*
 * Supplies the neutral answers of a sink that overrides nothing: a record counts as taken, alarms
 * as unchanged, and a control's 0 leaves the output alone.
 */
#include "northbound.h"

namespace host {

Northbound::~Northbound() = default;

bool Northbound::publish(int, const unsigned char*, unsigned, bool) {
  return true;
}

void Northbound::store_history(const unsigned char*, unsigned) {}
void Northbound::threshold(const rule_value&) {}
void Northbound::threshold_bool(const BoolAlarm&) {}
void Northbound::ao_report(const std::string&, float) {}

bool Northbound::batch_check(const std::vector<rule_value>&) {
  return false;
}

int Northbound::io_control(int, const void*, int, void*, int, int&) {
  return 0;
}

}  // namespace host
