// A Modbus request as a device issues it to the host, and what became of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface.h"

namespace host {

struct Request {
  enum Kind { Read, WriteSingle, WriteMultiple };
  Kind kind = Read;
  int address = 0;               // register address
  int count = 0;                 // registers asked for or written
  std::vector<uint16_t> values;  // values written (one for WriteSingle)
  int delay_ms = 0;              // pause the device asked for before this request
  int slave = 1;                 // slave address (unit identifier on TCP) it goes to
  int turnaround_ms = 0;         // silence after its reply before a request; 0: the line's own
  int timeout_ms = 0;            // response timeout of this exchange; 0: the line's own
};

// Why an exchange gave the device no reply.
enum class Failure {
  none,           // answered
  invalid,        // the request cannot be put on the line (count or address out of range)
  port,           // the port is closed, failed or could not be opened
  timeout,        // no (complete) reply within the response timeout
  crc,            // a reply with a bad checksum
  exception,      // the slave answered with an exception response
  wrong_slave,    // a reply from another slave address
  bad_reply,      // a reply that does not answer the request (short, wrong code, wrong echo)
  echo_mismatch,  // the line's echo of the request missing or different: a collision
};

// Lowercase name of a failure, as counters and traces show it.
DRELK_HOST_API const char* failure_name(Failure failure);

// What became of one request.
struct DRELK_HOST_API Outcome {
  Failure failure = Failure::none;  // none when the registers are valid
  std::vector<uint16_t> registers;  // registers for the device: the values read, [value] for
                                    // a single write, [16, count] for a multiple write
  int exception_code = 0;           // code of an exception response
  std::string detail;               // one lowercase line naming the cause

  bool ok() const { return failure == Failure::none; }
  static Outcome fail(Failure failure, std::string detail, int exception_code = 0);
};

// One exchange as it went.
struct Exchange {
  Request request;  // as sent, delay_ms the pause it waited
  Outcome outcome;  // what the line gave
};

// Text of a request for messages: "read (0, 14)", "write (290, 265)",
// "write (10, [1, 2])".
DRELK_HOST_API std::string describe(const Request& request);

}  // namespace host
