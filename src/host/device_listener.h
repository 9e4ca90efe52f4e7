// What happens to one device, told as it happens to whoever runs it (the
// host program's rounds, later its outputs), so nobody has to look for it
// afterwards. Every event does nothing by default.
//
// Exchanges, rounds, alarms and stores are told on the thread that completes
// the device's rounds; a control call on the thread that made it.
#pragma once

#include <string>

#include "exchange.h"
#include "northbound.h"

namespace host {

// A control call as it returned to its caller.
struct ControlAnswer {
  int code = 0;            // control code
  int ret = 0;             // what DeviceIoControl returned
  int out_len = 0;         // the length it reported
  bool passed_on = false;  // the device passed the code on to the host
};

class DRELK_HOST_API DeviceListener {
 public:
  virtual ~DeviceListener();

  // An exchange ended, answered or failed, and the device has handled its
  // reply or its error.
  virtual void exchange_done(const Exchange& exchange);
  // The device has no request waiting or on the line any more: its chain of
  // requests (a round, a control's write) has ended.
  virtual void idle();
  // The device published its round's record and stored it as history, the
  // last step of a complete round.
  virtual void round_published();
  // A control call returned.
  virtual void control_answered(const ControlAnswer& answer);
  // The device threw while handling a reply or an error; the text is the
  // exception's.
  virtual void device_error(const std::string& what);
  // A boolean alarm changed its state, or was raised the first time.
  virtual void alarm_changed(const BoolAlarm& alarm);
  // A record could not be stored; the text names the file and the cause.
  virtual void store_failed(const std::string& what);
};

}  // namespace host
