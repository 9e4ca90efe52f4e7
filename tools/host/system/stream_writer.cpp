#include "stream_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drelk_host {

namespace {

// A descriptor for the same reader whose writes never wait. A pipe, FIFO or
// terminal is opened again without blocking: O_NONBLOCK set on the one it
// came as would reach every holder of that open file, the standard error a
// shell gave it too and the shell itself after the run. A socket is sent to
// with a flag per call instead, and files and other devices take a write at
// once. Where the system has no /proc the shared flag is the one way left.
host::FileDescriptor without_waiting(host::FileDescriptor fd, bool& socket, int& error) {
  struct stat st {};
  error = 0;
  if (::fstat(fd.get(), &st) != 0) {
    error = errno;
    return fd;
  }
  socket = S_ISSOCK(st.st_mode);
  if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && ::isatty(fd.get()))) return fd;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  host::FileDescriptor own(::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (own.valid()) return own;
  // A pipe with no reader left cannot be opened again: the reader has gone.
  if (errno == ENXIO) {
    error = EPIPE;
    return fd;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) error = errno;
  return fd;
}

}  // namespace

StreamWriter::StreamWriter(host::FileDescriptor out, std::size_t bound) : bound_(bound) {
  int error = 0;
  out_ = without_waiting(std::move(out), socket_, error);
  if (error != 0) fail(error);
}

bool StreamWriter::put(std::string text) {
  if (!lost_.empty() || bytes_ + text.size() > bound_) {
    ++dropped_;
    return false;
  }
  bytes_ += text.size();
  queue_.push_back(std::move(text));
  flush();
  return lost_.empty();
}

void StreamWriter::flush() {
  while (!queue_.empty() && write_head()) {
  }
}

bool StreamWriter::write_head() {
  const std::string& text = queue_.front();
  const char* at = text.data() + begun_;
  const std::size_t left = text.size() - begun_;
  const ssize_t n = socket_ ? ::send(out_.get(), at, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::write(out_.get(), at, left);
  if (n < 0) {
    if (errno == EINTR) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    fail(errno);
    return false;
  }
  begun_ += static_cast<std::size_t>(n);
  bytes_ -= static_cast<std::size_t>(n);
  if (begun_ < text.size()) return n > 0;
  queue_.pop_front();
  begun_ = 0;
  ++written_;
  return true;
}

void StreamWriter::fail(int error) {
  lost_ = std::strerror(error);
  abandon();
}

void StreamWriter::abandon() {
  dropped_ += queue_.size();
  queue_.clear();
  begun_ = 0;
  bytes_ = 0;
}

}  // namespace drelk_host
