// Captured frames as pcapng, the file Wireshark and tshark read, and back.
// RTU frames go under the first user link type (147), which tshark decodes
// as Modbus RTU once that type is given the "mbrtu" dissector; TCP frames
// go as raw IPv4 packets of one TCP stream to port 502, which it decodes as
// Modbus/TCP by itself. Each frame carries its direction in its flags and
// its slave and outcome in its comment. Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_ring.h"

namespace host {

enum class CaptureKind { rtu, tcp };

constexpr uint16_t kRtuLinkType = 147;  // LINKTYPE_USER0
constexpr uint16_t kTcpLinkType = 101;  // LINKTYPE_RAW: IPv4 packets

// Where a capture's times start: the wall clock at one monotonic instant.
struct CaptureClock {
  int64_t wall_us = 0;  // microseconds since 1970
  int64_t mono_us = 0;  // the monotonic time at that wall time
  int64_t wall_of(int64_t mono) const { return wall_us + (mono - mono_us); }
};

// The TCP sequence numbers of the stream a TCP capture shows.
struct TcpStream {
  uint32_t sent = 1;      // next sequence number from the host
  uint32_t received = 1;  // next sequence number from the gateway
};

// The longest block one frame makes.
constexpr std::size_t kMaxFrameBlock = 512;

// The section header and the interface of a new file.
std::vector<uint8_t> pcapng_header(CaptureKind kind);
// One frame's block into `out` (kMaxFrameBlock bytes); returns its length.
std::size_t pcapng_frame(CaptureKind kind, const CaptureClock& clock, TcpStream& stream,
                         const CapturedFrame& frame, uint8_t* out);

// A capture read back: its frames, times on the wall clock.
struct Capture {
  CaptureKind kind = CaptureKind::rtu;
  std::vector<CapturedFrame> frames;  // time_us since 1970
};

// A file that is not a capture this program can read; what() is one line.
struct CaptureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a whole capture; throws CaptureError for one that is truncated,
// not pcapng or of another link type.
Capture read_pcapng(const std::vector<uint8_t>& bytes);

// The failure a capture's comment names; false for a name none has.
bool failure_of_name(const std::string& name, Failure& failure);

}  // namespace host
