// A captured line served back: to each request, the reply the capture holds
// for the same request bytes, in capture order, after its captured delay;
// what failed then fails again (no reply, a bad checksum, an exception, a
// late reply), as the bytes went. Pure: a request in, what to send out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pcapng.h"

namespace sim {

class Replay {
 public:
  // What a request gets.
  struct Answer {
    enum What { reply, silence, unknown };
    What what = unknown;
    std::vector<uint8_t> bytes;          // reply: the frame to send
    std::chrono::microseconds delay{0};  // reply: the wait before it
  };

  // `speed` divides the captured delays. Throws host::CaptureError for a
  // capture with no request in it.
  Replay(const host::Capture& capture, double speed);
  // Reads the capture at `path` frame by frame, every section of it; throws
  // host::CaptureError naming the file. A capture cut short (a power cut)
  // is served up to its last whole frame, and note() says where it ends.
  static Replay from_file(const std::string& path, double speed);

  host::CaptureKind kind() const { return kind_; }
  // The answer to a request as it came, its checksum taken off (RTU) or its
  // MBAP header on (TCP). A TCP reply carries the request's transaction
  // identifier, as the host waits for.
  Answer answer(const std::vector<uint8_t>& request);
  std::size_t exchanges() const { return count_; }
  // Where a capture cut short ends ("FILE: truncated at byte 1234"); empty
  // for a whole one.
  const std::string& note() const { return note_; }

 private:
  struct Step {
    bool answered = false;               // bytes came back
    std::vector<uint8_t> bytes;          // what came back
    std::chrono::microseconds delay{0};  // after the request
  };
  struct Steps {
    std::vector<Step> steps;  // in capture order
    std::size_t next = 0;     // the one the next such request gets
  };
  explicit Replay(double speed) : kind_(host::CaptureKind::rtu), speed_(speed) {}
  std::vector<uint8_t> key(const uint8_t* bytes, std::size_t size) const;
  // The captured frames in turn: a request waits for the reply after it.
  void take(const host::CapturedFrame& frame);
  void take_request(const host::CapturedFrame& sent, const host::CapturedFrame* back);
  void finish();

  host::CaptureKind kind_;                         // RTU or TCP
  double speed_;                                   // delays divided by it
  std::map<std::vector<uint8_t>, Steps> replies_;  // by request bytes
  std::size_t count_ = 0;                          // exchanges captured
  std::optional<host::CapturedFrame> pending_;     // a request taken, its reply not yet
  std::string note_;                               // where a cut capture ends
};

// "01 03 00 00 00 0e": bytes for a message.
std::string hex_text(const std::vector<uint8_t>& bytes);

}  // namespace sim
