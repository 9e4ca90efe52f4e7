// The frames of the line as they went, both ways, kept in a ring of fixed
// size: what an engineer takes home when a site misbehaves. The ring's
// memory is taken once, when it is made; a frame only copies its bytes
// into the slot it overwrites.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange.h"

namespace host {

// One frame on the line, either way.
struct CapturedFrame {
  // The longest Modbus frame: a TCP ADU of 7 + 253 bytes (RTU's is 256).
  static constexpr std::size_t kMaxBytes = 260;

  int64_t time_us = 0;                     // monotonic: written whole, or its last byte came
  bool reply = false;                      // received (a reply, its echo taken off), else sent
  int slave = 0;                           // the request's slave (unit on TCP)
  Failure outcome = Failure::none;         // how the exchange it belongs to ended
  std::size_t length = 0;                  // bytes on the line
  std::array<uint8_t, kMaxBytes> bytes{};  // the first of them, up to kMaxBytes

  std::size_t kept() const { return length < kMaxBytes ? length : kMaxBytes; }
  // A frame of `length` bytes from `data`; those past kMaxBytes are counted,
  // not kept.
  void set_bytes(const uint8_t* data, std::size_t length);
};

// Where the link hands each frame, on the loop's thread, at the end of its
// exchange (request first, then the reply when bytes came).
class FrameTap {
 public:
  virtual ~FrameTap();
  virtual void frame(const CapturedFrame& frame) = 0;
  // The frames of one exchange are all told.
  virtual void exchange_done() {}
};

// The last `capacity` frames, oldest overwritten first.
class CaptureRing {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit CaptureRing(std::size_t capacity = kDefaultCapacity);
  void push(const CapturedFrame& frame);
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return slots_.size(); }
  // The i-th frame held, 0 the oldest.
  const CapturedFrame& at(std::size_t i) const;
  uint64_t overwritten() const { return overwritten_; }

 private:
  std::vector<CapturedFrame> slots_;  // taken once
  std::size_t next_ = 0;              // the slot the next frame goes to
  std::size_t size_ = 0;              // frames held
  uint64_t overwritten_ = 0;          // frames lost to newer ones
};

}  // namespace host
