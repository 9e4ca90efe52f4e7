/*
 * Builds Modbus request PDUs and judges the PDUs that come back, keeping no state between calls. A
 * request passes through request_problem first, since request_pdu relies on the ranges checked
 * there. On a line without transaction identifiers, the link asks answers_another about each whole
 * frame and hands check_reply only those it does not drop; with identifiers, check_reply alone
 * judges.
 */
#include "reply.h"

#include "frame.h"

namespace host {

namespace {

// At 125 registers the data takes 250 bytes, which still fits the reply's one-byte count.
constexpr int kMaxReadCount = 125;   // registers in one read reply
constexpr int kMaxWriteCount = 123;  // registers in one multiple-write request

// Names of the standard exception codes.
struct ExceptionName {
  int code;
  const char* name;
};
constexpr ExceptionName kExceptionNames[] = {
    {1, "illegal function"},
    {2, "illegal data address"},
    {3, "illegal data value"},
    {4, "slave device failure"},
    {5, "acknowledge"},
    {6, "slave device busy"},
    {8, "memory parity error"},
    {10, "gateway path unavailable"},
    {11, "gateway target failed"},
};

// A code missing from the table, such as 7, still gives its number: "exception 7".
std::string exception_text(int code) {
  std::string text = "exception " + std::to_string(code);
  for (const auto& e : kExceptionNames) {
    if (e.code == code) return text + " (" + e.name + ")";
  }
  return text;
}

Outcome bad(std::string detail) {
  return Outcome::fail(Failure::bad_reply, std::move(detail));
}

// A read reply: a byte count, then exactly the registers asked for.
Outcome check_read(const Request& request, const uint8_t* pdu, std::size_t length) {
  // The length test comes first: it guards the read of pdu[1] and keeps length - 2 from wrapping
  // below zero. For two registers the PDU is 6 bytes long and pdu[1] is 4.
  if (length < 2 || pdu[1] != length - 2 || pdu[1] % 2 != 0) return bad("malformed read reply");
  const int got = pdu[1] / 2;
  if (got != request.count) {
    return bad((got < request.count ? "short reply: " : "long reply: ") + std::to_string(got) +
               " registers, expected " + std::to_string(request.count));
  }
  Outcome out;
  out.registers.reserve(static_cast<std::size_t>(got));
  for (int i = 0; i < got; ++i) out.registers.push_back(word_at(pdu + 2 + 2 * i));
  return out;
}

// A write echo: the address written, then the value (code 6) or the count
// (code 16).
Outcome check_write(const Request& request, const uint8_t* pdu, std::size_t length) {
  // One byte of function code, two of address, two of value or count.
  if (length != 5) return bad("malformed write echo");
  const int address = word_at(pdu + 1);
  if (address != request.address) {
    return bad("write echo address " + std::to_string(address) + ", expected " +
               std::to_string(request.address));
  }
  Outcome out;
  if (request.kind == Request::WriteSingle) {
    out.registers = {word_at(pdu + 3)};
  } else {
    // A multiple write gives two registers, the function code and then the echoed count; a single
    // write gives just the echoed value.
    out.registers = {16, word_at(pdu + 3)};
  }
  return out;
}

}  // namespace

int function_code(const Request& request) {
  switch (request.kind) {
    case Request::Read:
      return 3;
    case Request::WriteSingle:
      return 6;
    case Request::WriteMultiple:
      return 16;
  }
  return 0;
}

std::string request_problem(const Request& request) {
  if (request.address < 0 || request.address > 0xffff) return "register address out of range";
  switch (request.kind) {
    case Request::Read:
      if (request.count < 1 || request.count > kMaxReadCount) return "read count out of range";
      break;
    case Request::WriteSingle:
      if (request.values.size() != 1) return "single write without one value";
      break;
    case Request::WriteMultiple:
      if (request.count < 1 || request.count > kMaxWriteCount) return "write count out of range";
      if (request.values.size() != static_cast<std::size_t>(request.count)) {
        return "write count does not match its values";
      }
      break;
  }
  // The last register touched must fit 16 bits: address 65535 with count 1 passes, with count 2 it
  // reaches 65536 and is refused.
  if (request.address + request.count - 1 > 0xffff) return "register range beyond 65535";
  return {};
}

std::vector<uint8_t> request_pdu(const Request& request) {
  std::vector<uint8_t> pdu;
  pdu.push_back(static_cast<uint8_t>(function_code(request)));
  put_word(pdu, static_cast<unsigned>(request.address));
  switch (request.kind) {
    case Request::Read:
      put_word(pdu, static_cast<unsigned>(request.count));
      break;
    case Request::WriteSingle:
      put_word(pdu, request.values.at(0));
      break;
    case Request::WriteMultiple:
      put_word(pdu, static_cast<unsigned>(request.count));
      // The byte count holds at most 246, as request_problem limits the count to 123.
      pdu.push_back(static_cast<uint8_t>(request.count * 2));
      for (uint16_t v : request.values) put_word(pdu, v);
      break;
  }
  return pdu;
}

bool answers_another(const Request& request, int unit, const uint8_t* pdu, std::size_t length) {
  if (unit != request.slave) return true;
  if (length < 1) return false;
  const int code = function_code(request);
  // The exception bit is masked off, so 0x86 counts as an answer to function 6.
  const int got = pdu[0] & 0x7f;
  // A function code this program never sends cannot be a late reply, so it is left for check_reply
  // to report.
  if (got != code) return got == 3 || got == 6 || got == 16;
  if (pdu[0] & 0x80) return false;  // an exception to this very function
  // A read reply carries no address, so only its register count can tell it from another read's. A
  // malformed one returns false and is reported by check_reply.
  if (request.kind == Request::Read) {
    const bool well_formed = length >= 2 && pdu[1] == length - 2 && pdu[1] % 2 == 0;
    return well_formed && pdu[1] / 2 != request.count;
  }
  if (length != 5) return false;
  const unsigned echoed = word_at(pdu + 3);
  const unsigned sent =
      request.kind == Request::WriteSingle ? request.values.at(0) : unsigned(request.count);
  return word_at(pdu + 1) != unsigned(request.address) || echoed != sent;
}

Outcome check_reply(const Request& request, int unit, const uint8_t* pdu, std::size_t length) {
  if (unit != request.slave) {
    return Outcome::fail(Failure::wrong_slave, "reply from slave " + std::to_string(unit) +
                                                   ", expected " + std::to_string(request.slave));
  }
  if (length < 1) return bad("empty reply");
  const int code = function_code(request);
  // An exception repeats the function code with the top bit set, 0x83 for a read. One for another
  // function fails the next test instead: 0x86 is reported as function code 134, expected 3.
  if (pdu[0] == (code | 0x80)) {
    if (length != 2) return bad("malformed exception response");
    return Outcome::fail(Failure::exception, exception_text(pdu[1]), pdu[1]);
  }
  if (pdu[0] != code) {
    return bad("function code " + std::to_string(pdu[0]) + ", expected " + std::to_string(code));
  }
  return request.kind == Request::Read ? check_read(request, pdu, length)
                                       : check_write(request, pdu, length);
}

}  // namespace host
