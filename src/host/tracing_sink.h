// The trace of a device's host operations: each is recorded as {"op": ...}
// with its arguments before it goes on. Requests, pauses and the port pass
// through to the line side it wraps; on the northbound side it is the
// device's first sink and answers nothing itself.
#pragma once

#include "line_side.h"
#include "northbound.h"
#include "trace.h"

namespace host {

class DRELK_HOST_API TracingSink : public LineSide, public Northbound {
 public:
  TracingSink(Trace& trace, LineSide& line) : trace_(trace), line_(line) {}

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
  int io_control(int code, const void* in, int inLen, void* out, int outLen,
                 int& outLenRet) override;

 private:
  Trace& trace_;    // where the lines go
  LineSide& line_;  // where requests, pauses and the port go on to
};

}  // namespace host
