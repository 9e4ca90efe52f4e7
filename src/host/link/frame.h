// Modbus frames as they go on the wire, built from a PDU and read back from
// the bytes as they arrive: RTU (slave address, PDU, CRC-16) and TCP (the
// MBAP header, PDU). Pure: no descriptor and no clock; the transport feeds
// the bytes it has and learns whether they make a frame, need more, or are
// broken and why.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange.h"
#include "modbus_words.h"

namespace host {

// What the bytes received so far make.
struct Scan {
  enum State { need_more, frame, broken };
  State state = need_more;
  std::size_t length = 0;           // frame: its bytes; need_more: the least wanted, 0 unknown
  int unit = 0;                     // frame: slave address (unit identifier on TCP)
  std::size_t pdu_offset = 0;       // frame: where its PDU starts
  std::size_t pdu_length = 0;       // frame: the PDU's bytes
  uint16_t transaction = 0;         // TCP frame: its transaction identifier
  Failure failure = Failure::none;  // broken: how the exchange fails
  std::string why;                  // broken: one lowercase line
};

// The length of a reply PDU as its first bytes tell it: 0 while they do not
// yet, -1 for a function code none of our requests is answered with.
int reply_pdu_length(const uint8_t* pdu, std::size_t have);

// One way of framing, as a table of operations: the transport knows no more
// of RTU or TCP than this.
struct Framing {
  const char* name;  // "rtu", "tcp"
  // The frame of a request PDU to `unit`; `transaction` is TCP's alone.
  std::vector<uint8_t> (*frame)(int unit, uint16_t transaction, const std::vector<uint8_t>& pdu);
  // Reads a reply frame from the start of `bytes`.
  Scan (*scan)(const uint8_t* bytes, std::size_t have);
  bool transactions;  // replies carry the request's transaction identifier
  int max_unit;       // the highest address a request may name (247 on RTU)
};

extern const Framing kRtuFraming;
extern const Framing kTcpFraming;

// The character time and the silence that frames RTU: 3.5 characters, and a
// fixed 1.75 ms above 19200 baud, where character times get too short for
// the UARTs to keep.
struct LineTiming {
  std::chrono::nanoseconds character{0};  // one character: start, data, parity, stop bits
  std::chrono::nanoseconds silence{0};    // silence before a request may go out

  // `parity` 'N', 'E' or 'O'.
  static LineTiming of(int baud, char parity, int data_bits, int stop_bits);
  // Time `bytes` take on the line.
  std::chrono::nanoseconds on_line(std::size_t bytes) const {
    return character * static_cast<long>(bytes);
  }
};

}  // namespace host
