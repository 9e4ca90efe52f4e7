// A Modbus request as a device issues it to the host.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

struct Request {
  enum Kind { Read, WriteSingle, WriteMultiple };
  Kind kind = Read;
  int address = 0;               // register address
  int count = 0;                 // registers asked for or written
  std::vector<uint16_t> values;  // values written (one for WriteSingle)
  int delay_ms = 0;              // pause the device asked for before this request
  int slave = 1;                 // slave address (unit identifier on TCP) it goes to
};

}  // namespace host
