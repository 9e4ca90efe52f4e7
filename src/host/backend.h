// The one boundary between the host classes and whatever serves them: a
// recording backend in tests, a real Modbus line and the host's stores in the
// host program. The host classes record the trace; a backend only acts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface.h"

namespace host {

// A Modbus request as the device issued it.
struct Request {
  enum Kind { Read, WriteSingle, WriteMultiple };
  Kind kind = Read;
  int address = 0;               // register address
  int count = 0;                 // registers asked for or written
  std::vector<uint16_t> values;  // values written (one for WriteSingle)
  int delay_ms = 0;              // pause the device asked for before this request
  int slave = 1;                 // slave address (unit identifier on TCP) it goes to
};

// An alarm state handed to CheckThresholdBool.
struct BoolAlarm {
  int level = 0;
  std::string text2, text3, text4, text5;
  bool active = false;
  uint16_t sequence = 0;
};

class DRELK_HOST_API Backend {
 public:
  virtual ~Backend();

  // Modbus side: requests go out one at a time; the reply (or the error)
  // reaches the device through SPModbus::deliver / on_error.
  virtual void request(SPModbus& device, const Request& request) = 0;
  // Pause before the next request of this device.
  virtual void delay(int ms) = 0;
  virtual bool open_port() = 0;
  virtual void reset() = 0;

  // Stores and northbound side.
  virtual bool publish(int id, const unsigned char* bytes, unsigned length, bool flag) = 0;
  virtual void store_history(const unsigned char* bytes, unsigned length) = 0;
  virtual void threshold(const rule_value& rule) = 0;
  virtual void threshold_bool(const BoolAlarm& alarm) = 0;
  virtual void ao_report(const std::string& signal_id, float value) = 0;
  virtual bool batch_check(const std::vector<rule_value>& rules) = 0;
  // The host's own answer to a control code the device passed on.
  virtual int io_control(int code, const void* in, int inLen, void* out, int outLen,
                         int& outLenRet) = 0;
};

namespace detail {
// Calls of the host's own DeviceIoControl made on this thread; the host side
// compares it around a call to tell whether the device passed a code on.
extern DRELK_HOST_API thread_local unsigned passed_on_calls;
}  // namespace detail

}  // namespace host
