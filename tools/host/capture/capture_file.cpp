#include "capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture_rotation.h"
#include "output_file.h"
#include "pcapng_file.h"
#include "plugin_library.h"

namespace drelk_host {

namespace {

// The bytes of a file that holds frames: more than a header alone.
bool holds_frames(const std::string& path, host::CaptureKind kind) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::size_t>(st.st_size) > host::pcapng_header(kind).size();
}

// The length of the whole blocks at the start of `path`: what is left of
// a capture when its last block was cut (a power cut).
uint64_t whole_blocks(const std::string& path) {
  try {
    host::CaptureFileSource source(path);
    host::PcapngReader reader(source);
    reader.skip_to_end();
    return reader.offset();
  } catch (const host::CaptureError&) {
    return 0;
  }
}

}  // namespace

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
  buffer_.reserve(kBufferBytes);
  keep_previous();
  if (!fd_.valid()) throw HostError("cannot write capture " + path_ + ": " + std::strerror(errno));
}

CaptureFile::~CaptureFile() {
  flush();
}

void CaptureFile::keep_previous() {
  // A restart after a failure must not wipe what the failed run caught.
  // FILE that cannot be moved away keeps its frames: the new section goes
  // after its whole blocks.
  const bool keep = holds_frames(path_, kind_) && !shift_files();
  open(keep);
}

void CaptureFile::open(bool keep) {
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (keep ? 0 : O_TRUNC);
  fd_ = host::FileDescriptor(::open(path_.c_str(), flags, 0644));
  stream_ = host::TcpStream{};
  size_ = keep ? whole_blocks(path_) : 0;
  if (keep && fd_.valid() && ::ftruncate(fd_.get(), static_cast<off_t>(size_)) == 0) {
    ::lseek(fd_.get(), static_cast<off_t>(size_), SEEK_SET);
  }
  committed_ = size_;
  section_ = size_;
  limit_ = size_ + max_bytes_;
  frames_ = 0;
  buffered_ = 0;
  buffer_.clear();
  queue_header();
}

void CaptureFile::queue_header() {
  const auto header = host::pcapng_header(kind_);
  append(header.data(), header.size());
}

// FILE.N-1 to FILE.N ... FILE to FILE.1; false (told once) when one of
// them cannot be renamed, which leaves FILE where it is.
bool CaptureFile::shift_files() {
  const auto name = [&](unsigned n) { return n == 0 ? path_ : path_ + "." + std::to_string(n); };
  const std::string why = shift_names(name, files_);
  if (!why.empty() && !rotation_failing_) {
    tell_("capture " + path_ + ": " + why + "; the capture goes on in " + path_);
  }
  rotation_failing_ = !why.empty();
  return why.empty();
}

void CaptureFile::rotate() {
  flush();
  if (!shift_files()) {
    // Tried again only when the file has grown by another limit.
    limit_ = size_ + max_bytes_;
    return;
  }
  fd_ = host::FileDescriptor();
  open(false);
}

void CaptureFile::write(const host::CapturedFrame& frame) {
  const std::size_t length = host::pcapng_frame(kind_, clock_, stream_, frame, block_);
  // A file holds one frame at least, however small its limit.
  if (max_bytes_ > 0 && size_ + length > limit_ && frames_ > 0) rotate();
  if (!fd_.valid()) open(false);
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
  // Cut before its section's header had gone out, it begins again with one.
  if (committed_ == section_) queue_header();
}

}  // namespace drelk_host
