/*
 * Keeps the latest frames by writing round a fixed vector. Once it is full, the slot written next
 * is also the oldest one held; push() and at() both rest on that.
 */
#include "capture_ring.h"

#include <algorithm>
#include <stdexcept>

namespace host {

void CapturedFrame::set_bytes(const uint8_t* data, std::size_t size) {
  length = size;
  std::copy(data, data + kept(), bytes.begin());
}

FrameTap::~FrameTap() = default;

CaptureRing::CaptureRing(std::size_t capacity) : slots_(capacity) {
  if (capacity == 0) throw std::invalid_argument("a capture ring holds one frame at least");
}

void CaptureRing::push(const CapturedFrame& frame) {
  slots_[next_] = frame;
  next_ = (next_ + 1) % slots_.size();
  if (size_ < slots_.size()) {
    ++size_;
  } else {
    ++overwritten_;
  }
}

const CapturedFrame& CaptureRing::at(std::size_t i) const {
  // Full with 4 slots and next_ at 1, at(0) reads slot 1 and at(3) slot 0.
  const std::size_t oldest = size_ < slots_.size() ? 0 : next_;
  return slots_[(oldest + i) % slots_.size()];
}

}  // namespace host
