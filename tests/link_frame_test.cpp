// RTU and TCP frames on their own, with no line: what a request becomes on
// the wire, and what the bytes of a reply make as they arrive, whole, cut
// short or broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"

namespace {

using namespace std::chrono_literals;
using host::Failure;
using host::Scan;

std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Bytes received so far and what they make.
struct ScanCase {
  std::string bytes;
  Scan::State state;
  std::size_t length;  // of the frame, or wanted
  Failure failure;
};

template <std::size_t N>
void expect_scans(const host::Framing& framing, const ScanCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(framing.name) + " " + c.bytes);
    const auto bytes = hex(c.bytes);
    const Scan s = framing.scan(bytes.data(), bytes.size());
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.failure, c.failure);
    if (c.state != Scan::broken) {
      EXPECT_EQ(s.length, c.length);
    }
  }
}

// Published frames, their checksums computed elsewhere.
TEST(Frame, RtuFramesCarryTheModbusChecksumLowByteFirst) {
  struct Case {
    int slave;
    std::string pdu, frame;
  };
  const Case cases[] = {
      {1, "030000000a", "01030000000ac5cd"},
      {1, "060001 0003", "010600010003980b"},
      {1, "030200 01", "0103020001 7984"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(host::kRtuFraming.frame(c.slave, 0, hex(c.pdu)), hex(c.frame));
  }
}

TEST(Frame, TcpFramesCarryTransactionProtocolLengthAndUnit) {
  EXPECT_EQ(host::kTcpFraming.frame(7, 0x1234, hex("030000000e")),
            hex("1234 0000 0006 07 03 0000 000e"));
}

// Every reply as it comes in: a frame once whole, the length it will take
// as soon as its first bytes tell, the cause where it cannot be one.
TEST(Frame, RtuRepliesAreReadAsTheyArrive) {
  const ScanCase cases[] = {
      {"", Scan::need_more, 0, Failure::none},
      {"01", Scan::need_more, 0, Failure::none},
      {"0103", Scan::need_more, 0, Failure::none},            // the byte count still to come
      {"010302", Scan::need_more, 7, Failure::none},          // now the length is known
      {"0103020001", Scan::need_more, 7, Failure::none},      // the checksum still to come
      {"01030200017984", Scan::frame, 7, Failure::none},      // a read reply
      {"0103020001798400ff", Scan::frame, 7, Failure::none},  // bytes after it are not its
      {"01030200017985", Scan::broken, 0, Failure::crc},
      {"010600010003980b", Scan::frame, 8, Failure::none},  // a write echo
      {"0183", Scan::need_more, 5, Failure::none},          // an exception: 5 bytes whole
      {"0142", Scan::broken, 0, Failure::bad_reply},        // no request of ours is code 0x42
  };
  expect_scans(host::kRtuFraming, cases);
}

TEST(Frame, AnRtuFrameNamesItsSlaveAndWhereItsPduLies) {
  std::vector<uint8_t> frame = {0x11, 0x83, 0x02};
  const uint16_t crc = host::crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc & 0xff));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  const Scan s = host::kRtuFraming.scan(frame.data(), frame.size());
  ASSERT_EQ(s.state, Scan::frame);
  EXPECT_EQ(s.unit, 0x11);
  EXPECT_EQ(s.pdu_offset, 1u);
  EXPECT_EQ(s.pdu_length, 2u);
}

TEST(Frame, TcpRepliesAreReadFromTheirHeader) {
  const ScanCase cases[] = {
      {"0001 0000 00", Scan::need_more, 7, Failure::none},
      {"0001 0000 0005 01", Scan::need_more, 11, Failure::none},
      {"0001 0000 0005 01 0302 0001", Scan::frame, 11, Failure::none},
      {"0001 0001 0005 01 0302 0001", Scan::broken, 0, Failure::bad_reply},  // not Modbus
      {"0001 0000 0001 01", Scan::broken, 0, Failure::bad_reply},            // no PDU
      {"0001 0000 0100 01", Scan::broken, 0, Failure::bad_reply},            // too long
  };
  expect_scans(host::kTcpFraming, cases);
  const auto reply = hex("abcd 0000 0005 09 0302 0001");
  const Scan s = host::kTcpFraming.scan(reply.data(), reply.size());
  EXPECT_EQ(s.transaction, 0xabcd);
  EXPECT_EQ(s.unit, 9);
  EXPECT_EQ(s.pdu_offset, 7u);
  EXPECT_EQ(s.pdu_length, 4u);
}

// The silence before a request: 3.5 characters of the line's own framing,
// never less than 1.75 ms.
TEST(Frame, TheSilenceIsThreeAndAHalfCharactersOrAFixedFloor) {
  struct Case {
    int baud;
    char parity;
    int stop_bits;
    std::chrono::nanoseconds character, silence;
  };
  const Case cases[] = {
      {9600, 'N', 1, 1'041'666ns, 3'645'831ns}, {9600, 'E', 1, 1'145'833ns, 4'010'415ns},
      {19200, 'N', 2, 572'916ns, 2'005'206ns},  {38400, 'N', 1, 260'416ns, 1'750'000ns},
      {115200, 'O', 2, 104'166ns, 1'750'000ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + c.parity + std::to_string(c.stop_bits));
    const auto t = host::LineTiming::of(c.baud, c.parity, 8, c.stop_bits);
    EXPECT_EQ(t.character, c.character);
    EXPECT_EQ(t.silence, c.silence);
    EXPECT_EQ(t.on_line(8), c.character * 8);
  }
}

}  // namespace
