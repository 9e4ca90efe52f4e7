/*
 * Feeds a capture file to PcapngReader through one fixed chunk. The constructor opens and checks
 * the file, read hands out the bytes of chunk_ between at_ and end_, and refill loads the next
 * ones once these are used up.
 */
#include "pcapng_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string cannot_read(const std::string& path, const std::string& why) {
  return "cannot read " + path + ": " + why;
}

}  // namespace

CaptureFileSource::CaptureFileSource(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (!fd_.valid()) throw CaptureError(cannot_read(path_, std::strerror(errno)));
  // Asked of the open descriptor, not the path, so the file judged is the file read.
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) throw CaptureError(cannot_read(path_, std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) throw CaptureError(cannot_read(path_, "a directory, not a capture"));
  if (!S_ISREG(st.st_mode)) throw CaptureError(cannot_read(path_, "not a regular file"));
  chunk_.resize(kChunkBytes);
}

bool CaptureFileSource::refill() {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), chunk_.data(), chunk_.size());
    if (n >= 0) {
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
    if (errno != EINTR) throw CaptureError(cannot_read(path_, std::strerror(errno)));
  }
}

// Gathers across chunks, since a short count tells read_block that the file ended.
std::size_t CaptureFileSource::read(uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (at_ == end_ && !refill()) break;
    const std::size_t n = std::min(size - done, end_ - at_);
    std::memcpy(into + done, chunk_.data() + at_, n);
    at_ += n;
    done += n;
  }
  return done;
}

}  // namespace host
