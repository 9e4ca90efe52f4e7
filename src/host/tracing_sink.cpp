/*
 * Records each operation in the trace, then either passes it on or answers it. Requests, delays,
 * port opening and resets go to line_ after their line is written, so the trace shows an operation
 * ahead of whatever it sets off. The northbound methods end here: they write their line and return
 * a fixed result where one is due. Arguments are listed by position, in the order of each
 * args_of() call.
 */
#include "tracing_sink.h"

#include <initializer_list>

namespace host {

namespace {

// Null bytes are recorded as an empty text, whatever the length says; callers therefore record the
// length beside it.
Json::Value bytes_arg(const unsigned char* bytes, unsigned length) {
  return bytes ? hex(bytes, length) : std::string();
}

Json::Value args_of(std::initializer_list<Json::Value> values) {
  Json::Value args(Json::arrayValue);
  for (const auto& v : values) args.append(v);
  return args;
}

// The operation a request came from, with its arguments as the device gave them.
void trace_request(Trace& trace, const Request& r) {
  switch (r.kind) {
    case Request::Read:
      trace.op("modbus_read_registers", args_of({r.address, r.count}));
      return;
    case Request::WriteSingle:
      trace.op("modbus_write_register",
               args_of({r.address, r.values.empty() ? 0 : static_cast<int>(r.values[0])}));
      return;
    case Request::WriteMultiple: {
      Json::Value values(Json::arrayValue);
      for (uint16_t v : r.values) values.append(v);
      // Count and values are recorded separately, as given: address 5, count 2 and values 1 and 2
      // give [5,2,[1,2]].
      trace.op("modbus_write_registers", args_of({r.address, r.count, std::move(values)}));
      return;
    }
  }
}

}  // namespace

void TracingSink::request(SPModbus& device, const Request& request) {
  trace_request(trace_, request);
  line_.request(device, request);
}

void TracingSink::delay(SMDVDevice& device, int ms) {
  trace_.op("SendDelayData", args_of({ms}));
  line_.delay(device, ms);
}

bool TracingSink::open_port(SMDVDevice& device) {
  trace_.op("OpenPort", Json::Value(Json::arrayValue));
  return line_.open_port(device);
}

void TracingSink::reset(SMDVDevice& device) {
  trace_.op("Reset", Json::Value(Json::arrayValue));
  line_.reset(device);
}

bool TracingSink::publish(int id, const unsigned char* bytes, unsigned length, bool flag) {
  trace_.op("SendSP", args_of({id, bytes_arg(bytes, length), length, flag}));
  return true;
}

void TracingSink::store_history(const unsigned char* bytes, unsigned length) {
  trace_.op("SaveDeviceHistory", args_of({bytes_arg(bytes, length), length}));
}

void TracingSink::threshold(const rule_value& rule) {
  trace_.op("CheckThreshold",
            args_of({rule.alarm_id, rule.name, static_cast<double>(rule.value), rule.flag}));
}

void TracingSink::threshold_bool(const BoolAlarm& a) {
  trace_.op("CheckThresholdBool",
            args_of({a.level, a.text2, a.text3, a.text4, a.text5, a.active, a.sequence}));
}

void TracingSink::ao_report(const std::string& signal_id, float value) {
  trace_.op("CheckAOReport", args_of({signal_id, static_cast<double>(value)}));
}

bool TracingSink::batch_check(const std::vector<rule_value>& rules) {
  // Only the number of rules is recorded, not their contents.
  trace_.op("DoBatchCheckThreshold", args_of({static_cast<Json::UInt64>(rules.size())}));
  return false;
}

// Neither buffer is touched and the returned length is left as the caller set it; only the code
// and the two sizes are recorded.
int TracingSink::io_control(int code, const void*, int inLen, void*, int outLen, int&) {
  trace_.op("DeviceIoControl", args_of({code, inLen, outLen}));
  return 0;
}

}  // namespace host
