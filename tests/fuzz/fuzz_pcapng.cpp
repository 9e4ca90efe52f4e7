// Bytes read as a capture (what --decode and drelk-sim --replay are given):
// any length, any content, as many sections as it holds. Every frame read
// is written as a block again and must read back as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcapng.h"

namespace {

// The frame as one block of a capture of its own, read back.
void check_round_trip(const host::CapturedFrame& frame, host::CaptureKind kind) {
  std::vector<uint8_t> bytes = host::pcapng_header(kind);
  uint8_t block[host::kMaxFrameBlock];
  host::TcpStream stream;
  const std::size_t n = host::pcapng_frame(kind, {}, stream, frame, block);
  bytes.insert(bytes.end(), block, block + n);
  host::CaptureBytes source(bytes);
  host::PcapngReader reader(source);
  host::CapturedFrame back;
  host::CaptureKind back_kind;
  if (!reader.next(back, back_kind) || back_kind != kind || back.reply != frame.reply ||
      back.length != frame.length || back.time_us != frame.time_us ||
      !std::equal(frame.bytes.begin(), frame.bytes.begin() + frame.kept(), back.bytes.begin())) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  host::CaptureBytes source(bytes);
  host::PcapngReader reader(source);
  host::CapturedFrame frame;
  host::CaptureKind kind;
  uint64_t last = 0;
  while (reader.next(frame, kind)) {
    check_round_trip(frame, kind);
    // The reading goes forward only, within the input.
    if (reader.offset() < last || reader.offset() > size) __builtin_trap();
    last = reader.offset();
  }
  if (reader.offset() > size || (reader.stop().empty() && reader.offset() != size)) {
    __builtin_trap();
  }
  return 0;
}
