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

// Where a reader takes a capture's bytes from: a file, or bytes in memory.
class CaptureSource {
 public:
  virtual ~CaptureSource();
  // Up to `size` bytes into `into`, fewer only at the end; throws
  // CaptureError when the source cannot be read.
  virtual std::size_t read(uint8_t* into, std::size_t size) = 0;
};

// Bytes in memory as a source.
class CaptureBytes : public CaptureSource {
 public:
  explicit CaptureBytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  std::size_t read(uint8_t* into, std::size_t size) override;

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t at_ = 0;  // the next byte to hand out
};

// A capture read block by block, in the memory of one block: every section
// of it (files joined end to end are one capture), each with its own
// interfaces. A block that cannot be read ends the reading where it begins.
class PcapngReader {
 public:
  // The longest block read: ours take kMaxFrameBlock, other writers' more.
  static constexpr std::size_t kMaxBlock = 256 * 1024;
  // The most interfaces a section may have (ours have one).
  static constexpr std::size_t kMaxInterfaces = 1024;

  explicit PcapngReader(CaptureSource& source) : source_(source) {}
  // The next frame (time_us since 1970) and its link type; false at the end
  // of the capture or where it stops being one.
  bool next(CapturedFrame& frame, CaptureKind& kind);
  // Reads the frames left; returns how many there were.
  std::size_t skip_to_end();
  // Why the reading stopped before the end, with where ("truncated at byte
  // 48"); empty when the whole source was read.
  const std::string& stop() const { return stop_; }
  // The stop is the end of the source within a block, after a whole
  // section header: what a power cut leaves of a capture being written.
  bool torn() const { return torn_; }
  // The link type of the first interface, and whether another came later.
  CaptureKind kind() const { return first_kind_; }
  bool mixed() const { return mixed_; }
  // Bytes of the whole blocks read.
  uint64_t offset() const { return offset_; }

 private:
  bool read_block();
  bool take_section();
  bool take_interface();
  bool take_frame(CapturedFrame& frame, CaptureKind& kind);
  bool stop_at(const std::string& why, bool torn = false);

  CaptureSource& source_;
  std::vector<uint8_t> block_;           // the block being read, whole
  uint32_t type_ = 0;                    // its type
  uint64_t offset_ = 0;                  // where it begins
  std::vector<CaptureKind> interfaces_;  // of the section being read
  bool in_section_ = false;              // a section header was read
  bool have_interface_ = false;          // some section had an interface
  CaptureKind first_kind_ = CaptureKind::rtu;
  bool mixed_ = false;  // interfaces of both link types
  std::string stop_;    // why it stopped early
  bool torn_ = false;   // it stopped at a cut
  bool done_ = false;   // nothing more to read
};

// Reads a whole capture; throws CaptureError for one that is truncated,
// not pcapng, of another link type or of both.
Capture read_pcapng(const std::vector<uint8_t>& bytes);

// The failure a capture's comment names; false for a name none has.
bool failure_of_name(const std::string& name, Failure& failure);

}  // namespace host
