// The frames of the line as they went, both ways, kept in a ring of fixed
// size: what an engineer takes home when a site misbehaves. The ring's
// memory is asked for once, when it is made, enough for its every frame at
// the longest; a frame is kept packed, its own bytes only, so the part of
// that memory ever touched (and resident) is what the frames of the line
// take, some 30 to 60 bytes each. Nothing is allocated per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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

  // Throws std::bad_alloc when the memory for `capacity` frames at the
  // longest cannot be had.
  explicit CaptureRing(std::size_t capacity = kDefaultCapacity);
  void push(const CapturedFrame& frame);
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // The i-th frame held, 0 the oldest.
  CapturedFrame at(std::size_t i) const;
  uint64_t overwritten() const { return overwritten_; }
  // Bytes of the ring's memory the frames have touched so far.
  std::size_t touched() const { return touched_; }
  // The memory a ring of `capacity` frames asks for.
  static std::size_t bytes_for(std::size_t capacity);

 private:
  // A frame as kept, before its bytes.
  struct Head {
    int64_t time_us;
    uint32_t length;
    int32_t slave;
    uint16_t kept;
    uint8_t reply;
    uint8_t outcome;
  };
  std::size_t start_of(std::size_t i) const { return starts_[(first_ + i) % capacity_]; }
  void drop_oldest();
  std::size_t place(std::size_t bytes);

  std::size_t capacity_;                // frames held at most
  std::size_t arena_size_;              // bytes of arena_
  std::unique_ptr<uint8_t[]> arena_;    // the frames packed, in a circle
  std::unique_ptr<uint32_t[]> starts_;  // where each frame held begins, a ring
  std::size_t first_ = 0;               // starts_ index of the oldest frame
  std::size_t size_ = 0;                // frames held
  std::size_t head_ = 0;                // where the next frame's bytes may go
  std::size_t touched_ = 0;             // the highest byte of arena_ written, plus one
  uint64_t overwritten_ = 0;            // frames lost to newer ones
};

}  // namespace host
