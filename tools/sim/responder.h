// How the simulated controller answers one request: a function of the
// request and the controller's registers alone, so every answer, the
// distorted ones included, can be tested without a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "controller.h"
#include "faults.h"

namespace sim {

// One reply as the controller sends it.
struct Reply {
  int unit = 0;              // slave address (unit identifier) it comes from
  std::vector<uint8_t> pdu;  // function code and data, or function | 0x80 and the exception
  bool bad_crc = false;      // sent with a wrong checksum (RTU; TCP has none)
};

// The reply to the request PDU `pdu` sent to `unit`, under `fault`;
// `controller` serves it (a write lands even when its echo is distorted).
// None when no reply goes out (a dropped request).
std::optional<Reply> respond(int unit, const uint8_t* pdu, std::size_t length,
                             Controller& controller, Fault fault, int exception_code);

// The frame that carries `reply`: RTU with its checksum, or TCP with the
// header of the request it answers (`request_header`, 7 bytes).
std::vector<uint8_t> rtu_frame(const Reply& reply);
std::vector<uint8_t> tcp_frame(const Reply& reply, const uint8_t* request_header);

}  // namespace sim
