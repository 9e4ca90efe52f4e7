/*
 * Turns captured frames into pcapng blocks and reads such blocks back. Writing keeps no state but
 * the TcpStream the caller passes along, so the frames of a TCP capture must be written in order.
 * Reading runs through PcapngReader::next, which takes one block at a time into block_ and hands
 * it on by type; interfaces must come before the frames that refer to them by number. The first
 * fault in the format goes through stop_at and ends the reading for good.
 */
#include "pcapng.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame.h"

namespace host {

namespace {

// Reads the same in either byte order, so a section is recognised before its order is known.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterface = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrder = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0, kOptComment = 1, kOptFlags = 2;
constexpr uint32_t kInbound = 1, kOutbound = 2;
constexpr std::size_t kIpHeader = 20, kTcpHeader = 20;
constexpr uint8_t kHostAddress[4] = {192, 0, 2, 1};     // documentation addresses: the
constexpr uint8_t kGatewayAddress[4] = {192, 0, 2, 2};  // capture names no real network
constexpr uint16_t kHostPort = 49152, kModbusPort = 502;

// Little-endian writes into a block being built.
struct Out {
  // The caller provides the room: n counts the bytes written and is not held against a size.
  uint8_t* p;
  std::size_t n = 0;
  void u8(unsigned v) { p[n++] = static_cast<uint8_t>(v); }
  void u16(unsigned v) {
    u8(v & 0xff);
    u8(v >> 8 & 0xff);
  }
  void u32(uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void be16(unsigned v) {
    u8(v >> 8 & 0xff);
    u8(v & 0xff);
  }
  void be32(uint32_t v) {
    be16(v >> 16);
    be16(v & 0xffff);
  }
  void raw(const void* data, std::size_t length) {
    std::memcpy(p + n, data, length);
    n += length;
  }
  void pad() {
    while (n % 4) u8(0);
  }
  // The length written is that of the data alone, without its padding: 19 bytes are announced as
  // 19 and followed by one zero.
  void option(uint16_t code, const void* data, std::size_t length) {
    u16(code);
    u16(static_cast<unsigned>(length));
    raw(data, length);
    pad();
  }
};

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Closes a block begun at `start` in `out`: its length at both ends.
void close_block(Out& out, std::size_t start) {
  // The 4 is the closing length, not written yet: a section header of 24 bytes so far gets 28.
  const auto length = static_cast<uint32_t>(out.n - start + 4);
  out.u32(length);
  Out at{out.p + start + 4};
  at.u32(length);
}

// "slave=1 outcome=crc" into `text` (64 bytes), made by hand: formatting
// took more of a frame's time than all the rest of its block.
std::size_t comment_of(const CapturedFrame& frame, char* text) {
  std::size_t n = 0;
  const auto put = [&](const char* s) {
    while (*s && n < 63) text[n++] = *s++;
  };
  put("slave=");
  char digits[12];
  std::size_t d = 0;
  // A negative slave is written as 0, which take_frame treats as not given.
  unsigned slave = frame.slave < 0 ? 0u : static_cast<unsigned>(frame.slave);
  // Runs at least once so that 0 gives a digit; the digits come lowest first and are then put in
  // reverse.
  do {
    digits[d++] = static_cast<char>('0' + slave % 10);
    slave /= 10;
  } while (slave && d < sizeof digits);
  while (d > 0) text[n++] = digits[--d];
  put(" outcome=");
  put(failure_name(frame.outcome));
  return n;
}

// The checksum field must still be zero here. A 12-byte ADU gives a total length of 52, the words
// add up to 0x2493d, the carry folds in to 0x493f, and its complement 0xb6c0 is stored.
uint16_t ip_checksum(const uint8_t* header) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < kIpHeader; i += 2) sum += word_at(header + i);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The IPv4 and TCP headers before a Modbus/TCP ADU of `length` bytes.
void tcp_headers(Out& out, const CapturedFrame& frame, TcpStream& stream, std::size_t length) {
  const std::size_t start = out.n;
  out.u8(0x45);  // IPv4, five words of header
  out.u8(0);
  out.be16(static_cast<unsigned>(kIpHeader + kTcpHeader + length));
  out.be16(0);
  out.be16(0x4000);  // don't fragment
  out.u8(64);
  out.u8(6);  // TCP
  out.be16(0);
  out.raw(frame.reply ? kGatewayAddress : kHostAddress, 4);
  out.raw(frame.reply ? kHostAddress : kGatewayAddress, 4);
  const uint16_t sum = ip_checksum(out.p + start);
  out.p[start + 10] = static_cast<uint8_t>(sum >> 8);
  out.p[start + 11] = static_cast<uint8_t>(sum & 0xff);
  // Each side numbers its own bytes and acknowledges the other's. A first request of 12 bytes has
  // sequence 1 and acknowledges 1; its reply has sequence 1 and acknowledges 13.
  uint32_t& own = frame.reply ? stream.received : stream.sent;
  const uint32_t other = frame.reply ? stream.sent : stream.received;
  out.be16(frame.reply ? kModbusPort : kHostPort);
  out.be16(frame.reply ? kHostPort : kModbusPort);
  out.be32(own);
  out.be32(other);
  out.u8(5 << 4);  // five words of header
  out.u8(0x18);    // PSH, ACK
  out.be16(0xffff);
  out.be16(0);  // checksum: tshark checks none unless asked
  out.be16(0);
  // Moves on by the full ADU even when fewer bytes were kept, so the next frame's number still
  // fits.
  own += static_cast<uint32_t>(length);
}

// A failure missing from this list is not recognised when its name is read back.
constexpr Failure kFailures[] = {Failure::none,        Failure::invalid,   Failure::port,
                                 Failure::timeout,     Failure::crc,       Failure::exception,
                                 Failure::wrong_slave, Failure::bad_reply, Failure::echo_mismatch};

}  // namespace

// Leaves `failure` as it was for an unknown name, which read_options relies on when it ignores the
// result.
bool failure_of_name(const std::string& name, Failure& failure) {
  for (const Failure f : kFailures) {
    if (name == failure_name(f)) {
      failure = f;
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> pcapng_header(CaptureKind kind) {
  std::vector<uint8_t> bytes(64);
  Out out{bytes.data()};
  out.u32(kSectionHeader);
  out.u32(0);
  out.u32(kByteOrder);
  out.u16(1);
  out.u16(0);
  out.u32(0xffffffff);  // section length unknown
  out.u32(0xffffffff);
  close_block(out, 0);
  const std::size_t idb = out.n;
  out.u32(kInterface);
  out.u32(0);
  out.u16(kind == CaptureKind::rtu ? kRtuLinkType : kTcpLinkType);
  out.u16(0);
  out.u32(0);  // no snapshot length
  close_block(out, idb);
  bytes.resize(out.n);
  return bytes;
}

// `kept` counts the bytes stored in the file and `length` those of the whole frame; the made-up
// headers add to both. A 12-byte ADU over TCP with a comment of 19 bytes makes 28 bytes of fields,
// 52 of packet, 8 and 24 of options, 4 of end and 4 of closing length: 120.
std::size_t pcapng_frame(CaptureKind kind, const CaptureClock& clock, TcpStream& stream,
                         const CapturedFrame& frame, uint8_t* buffer) {
  Out out{buffer};
  const bool tcp = kind == CaptureKind::tcp;
  const std::size_t headers = tcp ? kIpHeader + kTcpHeader : 0;
  const std::size_t kept = frame.kept() + headers;
  const std::size_t length = frame.length + headers;
  const auto wall = static_cast<uint64_t>(clock.wall_of(frame.time_us));
  out.u32(kEnhancedPacket);
  out.u32(0);
  out.u32(0);  // interface 0
  // High half first, then the low; the interface names no resolution, so the unit is the format's
  // default, microseconds.
  out.u32(static_cast<uint32_t>(wall >> 32));
  out.u32(static_cast<uint32_t>(wall & 0xffffffff));
  out.u32(static_cast<uint32_t>(kept));
  out.u32(static_cast<uint32_t>(length));
  if (tcp) tcp_headers(out, frame, stream, frame.length);
  out.raw(frame.bytes.data(), frame.kept());
  out.pad();
  const uint32_t flags = frame.reply ? kInbound : kOutbound;
  out.option(kOptFlags, &flags, 4);
  char comment[64];
  out.option(kOptComment, comment, comment_of(frame, comment));
  out.u32(kOptEnd);
  close_block(out, 0);
  return out.n;
}

namespace {

// The options of a frame's block: its flags and comment.
void read_options(const uint8_t* p, std::size_t size, CapturedFrame& frame, bool& have_flags) {
  std::size_t at = 0;
  while (at + 4 <= size) {
    const uint16_t code = le16(p + at), length = le16(p + at + 2);
    // An option that runs past the block ends the options only; the frame itself is still taken.
    if (code == kOptEnd || at + 4 + length > size) return;
    const uint8_t* value = p + at + 4;
    if (code == kOptFlags && length == 4) {
      frame.reply = (le32(value) & 3) == kInbound;
      have_flags = true;
    } else if (code == kOptComment) {
      const std::string text(reinterpret_cast<const char*>(value), length);
      int slave = 0;
      char name[32] = {};
      // Comments of another form do not match and change nothing; 31 characters and the terminator
      // fill `name`.
      if (std::sscanf(text.c_str(), "slave=%d outcome=%31s", &slave, name) == 2) {
        frame.slave = slave;
        failure_of_name(name, frame.outcome);
      }
    }
    // Steps over the padding too: a length of 19 moves on by 24.
    at += 4 + ((length + 3u) & ~3u);
  }
}

// The Modbus/TCP ADU inside a raw IPv4 packet; false when there is none.
bool strip_tcp(const uint8_t*& data, std::size_t& size, bool& to_gateway) {
  if (size < kIpHeader || (data[0] >> 4) != 4 || data[9] != 6) return false;
  const std::size_t ip = (data[0] & 0xf) * 4u;
  if (size < ip + kTcpHeader) return false;
  const std::size_t tcp = (data[ip + 12] >> 4) * 4u;
  if (size < ip + tcp) return false;
  to_gateway = word_at(data + ip + 2) == kModbusPort;
  data += ip + tcp;
  size -= ip + tcp;
  return true;
}

std::string at_byte(std::size_t at) {
  return " at byte " + std::to_string(at);
}

}  // namespace

CaptureSource::~CaptureSource() = default;

std::size_t CaptureBytes::read(uint8_t* into, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - at_);
  std::copy(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + n),
            into);
  at_ += n;
  return n;
}

// Returns false so that callers can end with it; done_ keeps next from reading on.
bool PcapngReader::stop_at(const std::string& why, bool torn) {
  stop_ = why;
  torn_ = torn;
  done_ = true;
  return false;
}

// The next block whole into block_; false at the end or a stop.
bool PcapngReader::read_block() {
  uint8_t head[12];
  const std::size_t got = source_.read(head, 8);
  // Only an end between blocks, after a section header, is a clean end; an empty source is no
  // capture.
  if (got == 0 && in_section_) {
    done_ = true;
    return false;
  }
  if (got < 8 && in_section_) return stop_at("truncated" + at_byte(offset_), true);
  const uint32_t type = le32(head);
  if (!in_section_ && (got < 8 || type != kSectionHeader)) {
    return stop_at("not a pcapng capture");
  }
  std::size_t have = 8;
  if (type == kSectionHeader) {
    // A section's byte order comes before its length can be read.
    have += source_.read(head + 8, 4);
    if (have < 12) return stop_at("truncated" + at_byte(offset_), in_section_);
    if (le32(head + 8) != kByteOrder) return stop_at("not a little-endian pcapng capture");
  }
  const uint32_t length = le32(head + 4);
  // 12 bytes are the type and both lengths; the last test keeps `length - have` from wrapping.
  if (length < 12 || length % 4 || length < have) {
    return stop_at("a block of impossible length " + std::to_string(length) + at_byte(offset_));
  }
  // Tested before block_ grows, so a damaged length cannot claim gigabytes.
  if (length > kMaxBlock) {
    return stop_at("a block of " + std::to_string(length) + " bytes, longer than any read," +
                   at_byte(offset_));
  }
  block_.resize(length);
  std::copy(head, head + have, block_.begin());
  if (source_.read(block_.data() + have, length - have) < length - have) {
    return stop_at("truncated" + at_byte(offset_), in_section_);
  }
  if (le32(block_.data() + length - 4) != length) {
    return stop_at("a block whose two lengths differ" + at_byte(offset_));
  }
  type_ = type;
  return true;
}

bool PcapngReader::take_section() {
  in_section_ = true;
  // Interface numbers start again in each section; have_interface_, first_kind_ and mixed_ stay,
  // being about the whole capture.
  interfaces_.clear();
  return true;
}

bool PcapngReader::take_interface() {
  if (block_.size() < 20) return stop_at("truncated" + at_byte(offset_));
  const uint16_t link = le16(block_.data() + 8);
  if (link != kRtuLinkType && link != kTcpLinkType) {
    return stop_at("link type " + std::to_string(link) +
                   " is neither modbus rtu (147) nor raw ipv4 (101)");
  }
  if (interfaces_.size() == kMaxInterfaces) {
    return stop_at("a section of more than " + std::to_string(kMaxInterfaces) + " interfaces" +
                   at_byte(offset_));
  }
  const CaptureKind kind = link == kRtuLinkType ? CaptureKind::rtu : CaptureKind::tcp;
  if (!have_interface_) first_kind_ = kind;
  mixed_ = mixed_ || kind != first_kind_;
  have_interface_ = true;
  interfaces_.push_back(kind);
  return true;
}

bool PcapngReader::take_frame(CapturedFrame& frame, CaptureKind& kind) {
  const uint8_t* body = block_.data() + 8;
  const std::size_t body_size = block_.size() - 12;
  if (body_size < 20) return stop_at("truncated" + at_byte(offset_));
  const uint32_t interface = le32(body);
  if (interface >= interfaces_.size()) {
    return stop_at("a frame before its interface" + at_byte(offset_));
  }
  kind = interfaces_[interface];
  const uint64_t wall = static_cast<uint64_t>(le32(body + 4)) << 32 | le32(body + 8);
  const uint32_t kept = le32(body + 12);
  const uint32_t original = le32(body + 16);
  // Compared before rounding up, so that `kept + 3` cannot overflow.
  if (kept > body_size - 20) return stop_at("truncated" + at_byte(offset_));
  const std::size_t data_room = (kept + 3u) & ~3u;
  const uint8_t* data = body + 20;
  std::size_t size = kept;
  frame = CapturedFrame{};
  frame.time_us = static_cast<int64_t>(wall);
  bool have_flags = false;
  bool to_gateway = true;
  if (kind == CaptureKind::tcp && !strip_tcp(data, size, to_gateway)) {
    return stop_at("a frame that is not modbus/tcp over ipv4" + at_byte(offset_));
  }
  if (data_room < body_size - 20) {
    read_options(body + 20 + data_room, body_size - 20 - data_room, frame, have_flags);
  }
  // Without flags the TCP destination port decides; an RTU frame counts as a request.
  if (!have_flags) frame.reply = !to_gateway;
  frame.set_bytes(data, size);
  // Adds the bytes the capture dropped: 140 kept of 300, with 40 of headers, gives 100 + 160 =
  // 260.
  frame.length = size + (original > kept ? original - kept : 0);
  // With slave 0 or none in the comment, the frame's own address is used: the first byte in RTU,
  // the unit identifier at byte 6 in TCP.
  if (frame.slave == 0 && size > 0) {
    frame.slave = kind == CaptureKind::rtu ? data[0] : (size > 6 ? data[6] : 0);
  }
  return true;
}

bool PcapngReader::next(CapturedFrame& frame, CaptureKind& kind) {
  while (!done_) {
    // The last block is counted only now, so that while it was handled offset_ gave its start for
    // the messages.
    if (!block_.empty()) offset_ += block_.size();
    block_.clear();
    if (!read_block()) break;
    // Stays true for other block types, which are skipped.
    bool taken = true;
    if (type_ == kSectionHeader) {
      taken = take_section();
    } else if (type_ == kInterface) {
      taken = take_interface();
    } else if (type_ == kEnhancedPacket) {
      if (take_frame(frame, kind)) return true;
      taken = false;
    }
    if (!taken) break;
  }
  if (stop_.empty() && !have_interface_) stop_at("a capture without an interface");
  return false;
}

// A fault ends the count too, so stop() tells whether the end was reached.
std::size_t PcapngReader::skip_to_end() {
  std::size_t frames = 0;
  CapturedFrame frame;
  CaptureKind kind;
  while (next(frame, kind)) ++frames;
  return frames;
}

Capture read_pcapng(const std::vector<uint8_t>& bytes) {
  CaptureBytes source(bytes);
  PcapngReader reader(source);
  Capture capture;
  CapturedFrame frame;
  CaptureKind kind;
  while (reader.next(frame, kind)) capture.frames.push_back(frame);
  // All or nothing: even a torn capture, whose whole frames were read, throws.
  if (!reader.stop().empty()) throw CaptureError(reader.stop());
  if (reader.mixed()) throw CaptureError("a capture of both modbus rtu and raw ipv4 frames");
  capture.kind = reader.kind();
  return capture;
}

}  // namespace host
