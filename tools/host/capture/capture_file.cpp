/*
 * Encodes frames as pcapng blocks, queues them in a bounded buffer and drains that buffer into a
 * nonblocking descriptor. write() drives the rest: it rotates when the size limit would be passed,
 * reopens a file that could not be made, and drops the frame if flush() frees no room. size_ and
 * frames_ count queued data too, so failed() has to set them back when it throws the queue away.
 */
#include "capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "plugin_library.h"

namespace drelk_host {

CaptureFile::CaptureFile(std::string path, host::CaptureKind kind, host::CaptureClock clock,
                         uint64_t max_bytes, unsigned files, Tell tell)
    : path_(std::move(path)),
      kind_(kind),
      clock_(clock),
      max_bytes_(max_bytes),
      files_(files),
      tell_(std::move(tell)) {
  if (const auto problem = host::output_problem(path_, false); !problem.empty()) {
    throw HostError("capture " + path_ + " " + problem);
  }
  // Reserved once: write() keeps the contents within this size, so taking a frame does not grow
  // the buffer.
  buffer_.reserve(kBufferBytes);
  open();
  if (!fd_.valid()) throw HostError("cannot write capture " + path_ + ": " + std::strerror(errno));
}

CaptureFile::~CaptureFile() {
  flush();
}

void CaptureFile::open() {
  fd_ = host::FileDescriptor(
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644));
  stream_ = host::TcpStream{};
  size_ = 0;
  committed_ = 0;
  frames_ = 0;
  buffered_ = 0;
  buffer_.clear();
  const auto header = host::pcapng_header(kind_);
  append(header.data(), header.size());
}

void CaptureFile::rotate() {
  flush();
  fd_ = host::FileDescriptor();
  // Highest number first, so no file is overwritten before it has moved. With files_ 3, .2 becomes
  // .3 (replacing the old one), .1 becomes .2, then the current file becomes .1. With files_ 0
  // nothing is renamed and open() empties the same path.
  for (unsigned n = files_; n > 1; --n) {
    std::rename((path_ + "." + std::to_string(n - 1)).c_str(),
                (path_ + "." + std::to_string(n)).c_str());
  }
  if (files_ > 0) {
    std::rename(path_.c_str(), (path_ + ".1").c_str());
  }
  open();
}

void CaptureFile::write(const host::CapturedFrame& frame) {
  const std::size_t length = host::pcapng_frame(kind_, clock_, stream_, frame, block_);
  // A file holds one frame at least, however small its limit.
  if (max_bytes_ > 0 && size_ + length > max_bytes_ && frames_ > 0) rotate();
  // After a rotation that could not make its file, each new frame tries again here.
  if (!fd_.valid()) open();
  if (buffer_.size() + length > kBufferBytes) {
    flush();
  }
  if (buffer_.size() + length > kBufferBytes) {
    ++dropped_;
    return;
  }
  append(block_, length);
  ++frames_;
  ++buffered_;
}

void CaptureFile::append(const uint8_t* bytes, std::size_t length) {
  buffer_.insert(buffer_.end(), bytes, bytes + length);
  size_ += length;
}

void CaptureFile::flush() {
  if (!fd_.valid() || buffer_.empty()) return;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The file takes no more now; the unwritten rest stays queued for a later flush.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return failed(n < 0 ? errno : EIO);
  }
  // Only a full drain ends the failing state, after which a new failure is told again.
  if (done == buffer_.size()) {
    failing_ = false;
    buffered_ = 0;
    committed_ += done;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(done));
}

void CaptureFile::failed(int error) {
  // A full disk or a failed device: what waits is lost, the run goes on.
  if (!failing_) {
    tell_("capture " + path_ + ": " + std::strerror(error) +
          "; frames dropped until it takes them again");
  }
  failing_ = true;
  // A block written in part would leave the rest of the file unreadable.
  if (::ftruncate(fd_.get(), static_cast<off_t>(committed_)) == 0) {
    ::lseek(fd_.get(), static_cast<off_t>(committed_), SEEK_SET);
  }
  dropped_ += buffered_;
  frames_ -= buffered_;
  buffered_ = 0;
  size_ = committed_;
  buffer_.clear();
}

}  // namespace drelk_host
