/*
 * Turns one Modbus request PDU into the reply a controller gives, distorted by at most one fault,
 * and wraps replies into RTU or TCP frames. respond has serve check the request and read or write
 * the controller, then builds an exception, register data or a write echo from the outcome.
 * Nothing is kept between calls except in the controller.
 */
#include "responder.h"

#include "modbus_words.h"

namespace sim {

namespace {

constexpr int kIllegalDataValue = 3;
constexpr int kMostReadRegisters = 125;
constexpr int kMostWrittenRegisters = 123;

using host::put_word;
using host::word_at;

// Serves a request on the controller: the exception code, 0 when served.
int serve(const uint8_t* pdu, std::size_t length, Controller& controller,
          std::vector<uint16_t>& registers) {
  const int function = pdu[0];
  if (function != 3 && function != 6 && function != 16) return kIllegalFunction;
  // Function, address and one more word take 5 bytes; word_at below reads that far.
  if (length < 5) return kIllegalDataValue;
  const int address = word_at(pdu + 1);
  const int field = word_at(pdu + 3);  // count, or the value of code 6
  if (function == 6) {
    const uint16_t value = static_cast<uint16_t>(field);
    return controller.write(address, &value, 1);
  }
  if (function == 3) {
    if (field < 1 || field > kMostReadRegisters) return kIllegalDataValue;
    registers.resize(static_cast<std::size_t>(field));
    return controller.read(address, field, registers.data());
  }
  // The length is tested before pdu[5] is read. Two registers need a byte count of 4 and at least
  // 10 bytes in all.
  const bool sound = field >= 1 && field <= kMostWrittenRegisters && length >= 6 &&
                     pdu[5] == 2 * field && length >= 6 + 2 * static_cast<std::size_t>(field);
  if (!sound) return kIllegalDataValue;
  std::vector<uint16_t> values;
  for (int i = 0; i < field; ++i) values.push_back(word_at(pdu + 6 + 2 * i));
  return controller.write(address, values.data(), field);
}

}  // namespace

std::optional<Reply> respond(int unit, const uint8_t* pdu, std::size_t length,
                             Controller& controller, Fault fault, int exception_code) {
  if (fault == Fault::drop || length == 0) return std::nullopt;
  Reply reply;
  // Stays within 1 to 247 and never gives the unit itself: 1 becomes 2, and 247 wraps to 1.
  reply.unit = fault == Fault::wrong_slave ? unit % 247 + 1 : unit;
  reply.bad_crc = fault == Fault::bad_crc;
  const int function = pdu[0];
  std::vector<uint16_t> registers;
  int exception = serve(pdu, length, controller, registers);
  // Replaces the outcome only after serve has run, so a valid write reaches the controller
  // although the host is told it failed.
  if (fault == Fault::exception) exception = exception_code;
  if (exception) {
    reply.pdu = {static_cast<uint8_t>(function | 0x80), static_cast<uint8_t>(exception)};
    return reply;
  }
  reply.pdu.push_back(static_cast<uint8_t>(function));
  if (function == 3) {
    // The byte count shrinks with the data: of 14 registers, 13 go out with a count of 26. serve
    // refuses a count of 0, so there is one to leave off.
    const std::size_t sent = registers.size() - (fault == Fault::short_reply ? 1 : 0);
    reply.pdu.push_back(static_cast<uint8_t>(2 * sent));
    for (std::size_t i = 0; i < sent; ++i) put_word(reply.pdu, registers[i]);
  } else {
    // Code 6 echoes address and value, code 16 address and count.
    put_word(reply.pdu, word_at(pdu + 1) + (fault == Fault::wrong_echo ? 1u : 0u));
    put_word(reply.pdu, word_at(pdu + 3));
  }
  return reply;
}

std::vector<uint8_t> rtu_frame(const Reply& reply) {
  std::vector<uint8_t> frame{static_cast<uint8_t>(reply.unit)};
  frame.insert(frame.end(), reply.pdu.begin(), reply.pdu.end());
  uint16_t crc = host::crc16(frame.data(), frame.size());
  // XOR with a nonzero constant changes any checksum, so the result cannot match by chance.
  if (reply.bad_crc) crc ^= 0x5a5a;
  frame.push_back(static_cast<uint8_t>(crc & 0xff));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

std::vector<uint8_t> tcp_frame(const Reply& reply, const uint8_t* request_header) {
  // The request's transaction identifier, protocol 0, the length of what
  // follows (unit and PDU).
  std::vector<uint8_t> frame{request_header[0], request_header[1], 0, 0};
  // The unit counts in the length: a write echo of 5 PDU bytes gives 6.
  put_word(frame, static_cast<unsigned>(reply.pdu.size() + 1));
  frame.push_back(static_cast<uint8_t>(reply.unit));
  frame.insert(frame.end(), reply.pdu.begin(), reply.pdu.end());
  return frame;
}

}  // namespace sim
