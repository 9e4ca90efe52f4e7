// The line side of the host as a device sees it: its Modbus requests, the
// pauses it asks for between them and the port they go through. A request's
// reply, or its error, reaches the device later, through the host's side of
// the device (DeviceHost::reply / error).
#pragma once

#include "exchange.h"
#include "host_interface.h"

namespace host {

class DRELK_HOST_API LineSide {
 public:
  virtual ~LineSide();

  // Carries one request of `device`.
  virtual void request(SPModbus& device, const Request& request) = 0;
  // Pause before the next request of `device`.
  virtual void delay(SMDVDevice& device, int ms) = 0;
  // Makes the port of `device` usable before a control write; true when it is.
  virtual bool open_port(SMDVDevice& device) = 0;
  // The exchange of `device` is over: a round ended or a control reply was judged.
  virtual void reset(SMDVDevice& device) = 0;
};

}  // namespace host
