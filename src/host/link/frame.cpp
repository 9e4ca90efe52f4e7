/*
 * Builds request frames and scans replies for RTU and TCP, each pair of functions reached through
 * its Framing table. A scan keeps nothing between calls: it takes the bytes from the frame's start
 * each time and answers with a frame, a length to wait for or a failure. RTU carries no length of
 * its own, so its scan works out the end from the function code, while TCP reads it from the
 * header. Bytes past the frame's end are not judged; a caller that wants an exact fit compares the
 * length itself.
 */
#include "frame.h"

namespace host {

namespace {

constexpr std::size_t kMbapLength = 7;  // transaction, protocol, length, unit
constexpr int kMaxPdu = 253;            // the longest PDU a frame carries

Scan broken(Failure failure, std::string why) {
  Scan s;
  s.state = Scan::broken;
  s.failure = failure;
  s.why = std::move(why);
  return s;
}

Scan need(std::size_t length) {
  Scan s;
  s.length = length;
  return s;
}

std::vector<uint8_t> rtu_frame(int unit, uint16_t, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> out;
  out.reserve(pdu.size() + 3);
  out.push_back(static_cast<uint8_t>(unit));
  out.insert(out.end(), pdu.begin(), pdu.end());
  const uint16_t crc = crc16(out.data(), out.size());
  // The CRC goes low byte first, unlike the words inside the PDU.
  out.push_back(static_cast<uint8_t>(crc & 0xff));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

Scan scan_rtu(const uint8_t* bytes, std::size_t have) {
  if (have < 2) return need(0);
  const int pdu = reply_pdu_length(bytes + 1, have - 1);
  if (pdu < 0) return broken(Failure::bad_reply, "function code " + std::to_string(bytes[1]));
  if (pdu == 0) return need(0);
  // Unit, PDU and CRC: a reply with two registers has a PDU of 2 + 4 bytes, so 9 in all.
  const std::size_t total = 1 + static_cast<std::size_t>(pdu) + 2;
  if (have < total) return need(total);
  const uint16_t crc = static_cast<uint16_t>(bytes[total - 2] | bytes[total - 1] << 8);
  if (crc16(bytes, total - 2) != crc) return broken(Failure::crc, "bad crc");
  Scan s;
  s.state = Scan::frame;
  s.length = total;
  s.unit = bytes[0];
  s.pdu_offset = 1;
  s.pdu_length = static_cast<std::size_t>(pdu);
  return s;
}

std::vector<uint8_t> tcp_frame(int unit, uint16_t transaction, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> out;
  out.reserve(pdu.size() + kMbapLength);
  put_word(out, transaction);
  put_word(out, 0);  // protocol: Modbus
  put_word(out, static_cast<unsigned>(pdu.size() + 1));
  out.push_back(static_cast<uint8_t>(unit));
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

Scan scan_tcp(const uint8_t* bytes, std::size_t have) {
  if (have < kMbapLength) return need(kMbapLength);
  const int protocol = word_at(bytes + 2);
  const int declared = word_at(bytes + 4);  // unit and PDU
  if (protocol != 0)
    return broken(Failure::bad_reply, "reply with protocol " + std::to_string(protocol));
  // The field counts the unit too: 2 is the unit and a bare function code, 254 the unit and the
  // longest PDU. Judged before the wait below, so a wild length fails at once.
  if (declared < 2 || declared > kMaxPdu + 1) {
    return broken(Failure::bad_reply, "reply length field " + std::to_string(declared));
  }
  const std::size_t total = 6 + static_cast<std::size_t>(declared);
  if (have < total) return need(total);
  Scan s;
  s.state = Scan::frame;
  s.length = total;
  s.transaction = word_at(bytes);
  s.unit = bytes[6];
  s.pdu_offset = kMbapLength;
  s.pdu_length = static_cast<std::size_t>(declared - 1);
  return s;
}

}  // namespace

const Framing kRtuFraming = {"rtu", rtu_frame, scan_rtu, false, 247};
const Framing kTcpFraming = {"tcp", tcp_frame, scan_tcp, true, 255};

int reply_pdu_length(const uint8_t* pdu, std::size_t have) {
  if (have < 1) return 0;
  if (pdu[0] & 0x80) return 2;  // an exception: the code and its exception code
  switch (pdu[0]) {
    case 3:
      return have < 2 ? 0 : 2 + pdu[1];  // the byte count, then the registers
    case 6:
    case 16:
      return 5;  // the address, then the value or the count
    default:
      return -1;
  }
}

LineTiming LineTiming::of(int baud, char parity, int data_bits, int stop_bits) {
  using namespace std::chrono;
  // With 8 data bits, no parity and 1 stop bit this is 10 bits: at 9600 baud a character takes
  // 1041666 ns and the silence about 3.65 ms. `baud` divides, so it must not be zero.
  const int bits = 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
  LineTiming t;
  t.character = nanoseconds(1'000'000'000LL * bits / baud);
  t.silence = baud > 19200 ? nanoseconds(microseconds(1750)) : t.character * 7 / 2;
  return t;
}

}  // namespace host
