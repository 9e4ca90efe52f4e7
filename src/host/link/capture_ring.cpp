#include "capture_ring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace host {

void CapturedFrame::set_bytes(const uint8_t* data, std::size_t size) {
  length = size;
  std::copy(data, data + kept(), bytes.begin());
}

FrameTap::~FrameTap() = default;

std::size_t CaptureRing::bytes_for(std::size_t capacity) {
  return capacity * (sizeof(Head) + CapturedFrame::kMaxBytes);
}

CaptureRing::CaptureRing(std::size_t capacity)
    : capacity_(capacity), arena_size_(bytes_for(capacity)) {
  if (capacity == 0) throw std::invalid_argument("a capture ring holds one frame at least");
  // Left as the allocator hands it: the pages no frame reaches are never
  // touched, so they never count in the program's resident memory.
  arena_.reset(new uint8_t[arena_size_]);
  starts_.reset(new uint32_t[capacity_]);
}

void CaptureRing::drop_oldest() {
  first_ = (first_ + 1) % capacity_;
  --size_;
  ++overwritten_;
}

// Where a frame of `bytes` goes: after the newest, or back at the start of
// the arena as soon as the oldest frames have left room there, which keeps
// the frames in the lowest bytes of the arena; the oldest make way.
std::size_t CaptureRing::place(std::size_t bytes) {
  for (;;) {
    if (size_ == 0) return 0;
    const std::size_t oldest = start_of(0);
    if (head_ > oldest) {
      if (oldest >= bytes) return 0;
      if (arena_size_ - head_ >= bytes) return head_;
    } else if (oldest - head_ >= bytes) {
      return head_;
    }
    drop_oldest();
  }
}

void CaptureRing::push(const CapturedFrame& frame) {
  if (size_ == capacity_) drop_oldest();
  const Head head{frame.time_us,
                  static_cast<uint32_t>(frame.length),
                  frame.slave,
                  static_cast<uint16_t>(frame.kept()),
                  static_cast<uint8_t>(frame.reply),
                  static_cast<uint8_t>(frame.outcome)};
  const std::size_t bytes = sizeof head + head.kept;
  const std::size_t at = place(bytes);
  std::memcpy(arena_.get() + at, &head, sizeof head);
  std::memcpy(arena_.get() + at + sizeof head, frame.bytes.data(), head.kept);
  starts_[(first_ + size_) % capacity_] = static_cast<uint32_t>(at);
  ++size_;
  head_ = at + bytes;
  touched_ = std::max(touched_, head_);
}

CapturedFrame CaptureRing::at(std::size_t i) const {
  const uint8_t* p = arena_.get() + start_of(i);
  Head head;
  std::memcpy(&head, p, sizeof head);
  CapturedFrame frame;
  frame.time_us = head.time_us;
  frame.slave = head.slave;
  frame.reply = head.reply != 0;
  frame.outcome = static_cast<Failure>(head.outcome);
  frame.length = head.length;
  std::memcpy(frame.bytes.data(), p + sizeof head, head.kept);
  return frame;
}

}  // namespace host
