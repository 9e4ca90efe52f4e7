// The northbound side of the host as a device sees it: where the device's
// results go towards the site. A device has any number of sinks (the trace,
// the stores, the host's alarm bookkeeping, outputs for people); each gets
// every call, in the order the sinks were added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface.h"

namespace host {

// An alarm state handed to CheckThresholdBool.
struct BoolAlarm {
  int level = 0;
  std::string text2, text3, text4, text5;
  bool active = false;
  uint16_t sequence = 0;
};

// Every operation does nothing by default, so a sink overrides only what it
// takes. Of the answers of many sinks: a record counts as published when
// every sink took it, alarms as changed when any sink says so, and a
// passed-on control gets the first answer that is not 0.
class DRELK_HOST_API Northbound {
 public:
  virtual ~Northbound();

  // SendSP: the record published; false when this sink refuses it.
  virtual bool publish(int id, const unsigned char* bytes, unsigned length, bool flag);
  // SaveDeviceHistory.
  virtual void store_history(const unsigned char* bytes, unsigned length);
  // CheckThreshold.
  virtual void threshold(const rule_value& rule);
  // CheckThresholdBool.
  virtual void threshold_bool(const BoolAlarm& alarm);
  // CheckAOReport.
  virtual void ao_report(const std::string& signal_id, float value);
  // DoBatchCheckThreshold: true when the alarms changed since the last check.
  virtual bool batch_check(const std::vector<rule_value>& rules);
  // A control code the device passed on to the host: the host's answer; 0
  // leaves what the device wrote into the output as it is.
  virtual int io_control(int code, const void* in, int inLen, void* out, int outLen,
                         int& outLenRet);
};

}  // namespace host
