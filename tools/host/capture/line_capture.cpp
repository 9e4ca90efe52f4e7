#include "line_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture_rotation.h"
#include "file_descriptor.h"
#include "plugin_library.h"
#include "write_all.h"

namespace drelk_host {

namespace {

constexpr int64_t kMinuteUs = 60'000'000;
constexpr std::size_t kFlushBytes = 8192;
constexpr std::size_t kRingChunk = 64 * 1024;

host::CaptureRing ring_of(std::size_t frames) {
  try {
    return host::CaptureRing(frames);
  } catch (const std::bad_alloc&) {
    const std::size_t mib = (host::CaptureRing::bytes_for(frames) + (1u << 20) - 1) >> 20;
    throw HostError("--capture-ring " + std::to_string(frames) + ": the " + std::to_string(mib) +
                    " MiB a ring of that many frames may take cannot be had");
  }
}

}  // namespace

// Keeps the last threshold times in a circle and compares the newest with the oldest. With
// threshold 3, failures at 0, 20 and 70 s give false (70 s apart); one at 75 s replaces the 0, the
// oldest is then 20, and 55 s gives true. Exactly 60 s apart is not enough.
bool FailureWindow::add(int64_t time_us) {
  // A threshold of 0 has no slots, and the modulo below would divide by zero.
  if (times_.empty()) return false;
  times_[next_] = time_us;
  next_ = (next_ + 1) % times_.size();
  if (held_ < times_.size()) ++held_;
  // With the window full, next_ is the oldest of the last `threshold`.
  return held_ == times_.size() && time_us - times_[next_] < kMinuteUs;
}

host::CaptureClock capture_clock_now() {
  using namespace std::chrono;
  host::CaptureClock clock;
  clock.mono_us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  clock.wall_us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return clock;
}

LineCapture::LineCapture(host::CaptureKind kind, const CaptureOptions& options, std::string base,
                         CaptureFile::Tell tell)
    : kind_(kind),
      clock_(capture_clock_now()),
      ring_(ring_of(options.ring)),
      base_(std::move(base)),
      ring_files_(options.files),
      tell_(std::move(tell)) {
  if (!options.file.empty()) {
    file_.emplace(options.file, kind, clock_, options.max_bytes, options.files, tell_);
  }
  if (options.on_errors > 0) errors_.emplace(options.on_errors);
}

void LineCapture::frame(const host::CapturedFrame& frame) {
  // Pushed before the failure check, so a dump set off by this frame contains it.
  ring_.push(frame);
  if (file_) file_->write(frame);
  // An exchange's failure is counted once, at its request.
  if (errors_ && !errors_written_ && !frame.reply && frame.outcome != host::Failure::none &&
      errors_->add(frame.time_us)) {
    // Set before the dump and never cleared: even a dump that fails is not tried again for errors.
    errors_written_ = true;
    write_ring();
  }
}

void LineCapture::exchange_done() {
  // A write costs more than the frames it carries: the file is written a
  // few kilobytes at a time, and each second by flush().
  if (file_ && file_->pending() >= kFlushBytes) file_->flush();
}

void LineCapture::flush() {
  if (file_) file_->flush();
}

bool LineCapture::write_ring_to(int fd) const {
  // Written a chunk at a time: a dump takes no more memory than a chunk,
  // however long the ring.
  std::vector<uint8_t> bytes = host::pcapng_header(kind_);
  bytes.reserve(kRingChunk + host::kMaxFrameBlock);
  const auto write_out = [&] {
    const bool written = host::write_all(fd, bytes.data(), bytes.size());
    bytes.clear();
    return written;
  };
  host::TcpStream stream;
  uint8_t block[host::kMaxFrameBlock];
  for (std::size_t i = 0; i < ring_.size(); ++i) {
    const std::size_t n = host::pcapng_frame(kind_, clock_, stream, ring_.at(i), block);
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() >= kRingChunk && !write_out()) return false;
  }
  return write_out();
}

std::string LineCapture::write_ring() {
  const auto name = [&](unsigned n) {
    return base_ + ".ring-" + std::to_string(n + 1) + ".pcapng";
  };
  const std::string path = name(0);
  if (const auto why = shift_names(name, ring_files_ - 1); !why.empty()) {
    tell_("cannot write the capture ring to " + path + ": " + why);
    return {};
  }
  // The name is free now: whatever stands there (a link planted where the
  // newest goes) is taken away, never written through.
  ::unlink(path.c_str());
  host::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid() || !write_ring_to(fd.get())) {
    tell_("cannot write the capture ring to " + path + ": " + std::strerror(errno));
    return {};
  }
  tell_("capture ring of " + std::to_string(ring_.size()) + " frames written to " + path);
  return path;
}

}  // namespace drelk_host
