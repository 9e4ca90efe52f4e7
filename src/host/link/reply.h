// Modbus requests and replies as PDUs (function code first), built and
// judged in one place, with no line attached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link.h"

namespace host {

// Function code of a request: 3, 6 or 16.
int function_code(const Request& request);

// Checks that a request can go on the line; the empty text when it can.
std::string request_problem(const Request& request);

// The request PDU: function code, address and count or values.
std::vector<uint8_t> request_pdu(const Request& request);

// Whether a whole, well-formed frame from slave `unit` is the reply to
// another request than `request`: another slave's, another function's, a
// read of another count, a write echo of another address, value or count.
// On a line without transaction identifiers that is a late reply to an
// earlier exchange, to be dropped while this one waits on. A frame that is
// this request's reply, or answers no request at all, is judged by
// check_reply.
bool answers_another(const Request& request, int unit, const uint8_t* pdu, std::size_t length);

// Judges a reply PDU from slave `unit` against its request: the registers
// the device gets, or why it gets none. A write echo carries the address it
// was sent to; its value or count goes to the device, which judges it.
Outcome check_reply(const Request& request, int unit, const uint8_t* pdu, std::size_t length);

}  // namespace host
