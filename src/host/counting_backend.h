// A backend that keeps nothing and answers nothing: it only counts what the
// device asked of the host, so measuring a round measures the device itself.
// Part of the test library, not of the host layer.
#pragma once

#include "line_side.h"
#include "northbound.h"

namespace host {

// Serves both sides of a device, as its line and as its one sink.
class CountingBackend : public LineSide, public Northbound {
 public:
  void request(SPModbus& device, const Request& request) override;
  void delay(SMDVDevice& device, int ms) override;
  bool open_port(SMDVDevice& device) override;
  void reset(SMDVDevice& device) override;
  bool publish(int id, const unsigned char* bytes, unsigned length, bool flag) override;
  void store_history(const unsigned char* bytes, unsigned length) override;
  void threshold(const rule_value& rule) override;
  void threshold_bool(const BoolAlarm& alarm) override;
  void ao_report(const std::string& signal_id, float value) override;
  bool batch_check(const std::vector<rule_value>& rules) override;

  // The last request, until the caller marks it answered.
  bool pending = false;                // a request is waiting for its reply
  Request::Kind kind = Request::Read;  // its kind
  int address = 0;                     // its register address
  int count = 0;                       // registers it asks for or writes

  unsigned long requests = 0;       // Modbus requests
  unsigned long delays = 0;         // pauses asked for
  unsigned long published = 0;      // SendSP
  unsigned long histories = 0;      // SaveDeviceHistory
  unsigned long thresholds = 0;     // CheckThreshold
  unsigned long rule_blocks = 0;    // heap blocks the host's copies of those rules take
  unsigned long alarms = 0;         // CheckThresholdBool
  unsigned long active_alarms = 0;  // CheckThresholdBool with the alarm raised
  unsigned long reports = 0;        // CheckAOReport
  unsigned long batches = 0;        // DoBatchCheckThreshold
  unsigned long resets = 0;         // Reset
};

}  // namespace host
