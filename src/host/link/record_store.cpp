#include "record_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "output_file.h"
#include "write_all.h"

namespace host {

namespace {

constexpr std::size_t kLargestCache = 1 << 16;  // far beyond any record

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace

RecordStore::RecordStore(std::string cache_path, std::string history_path)
    : cache_path_(std::move(cache_path)), history_path_(std::move(history_path)) {
  if (!cache_path_.empty()) {
    if (const auto problem = output_problem(cache_path_, false); !problem.empty()) {
      throw std::runtime_error("cache " + cache_path_ + " " + problem);
    }
    cache_target_ = final_path(cache_path_);
  }
  if (history_path_.empty()) return;
  if (const auto problem = output_problem(history_path_, true); !problem.empty()) {
    throw std::runtime_error("history " + history_path_ + " " + problem);
  }
  history_fd_ = ::open(history_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (history_fd_ < 0) {
    throw std::runtime_error("cannot open history " + history_path_ + ": " + error_text(errno));
  }
}

RecordStore::~RecordStore() {
  if (history_fd_ >= 0) ::close(history_fd_);
}

std::optional<std::string> RecordStore::load_cache() const {
  if (cache_path_.empty()) return std::nullopt;
  const int fd = ::open(cache_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot read cache " + cache_path_ + ": " + error_text(errno));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot read cache " + cache_path_ + ": " + error_text(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kLargestCache) {
      ::close(fd);
      throw std::runtime_error("cache " + cache_path_ + " is too large to be a record");
    }
  }
  ::close(fd);
  return bytes;
}

std::string RecordStore::store(const unsigned char* bytes, unsigned length) {
  std::string failed = write_cache(bytes, length);
  const std::string history = append_history(bytes, length);
  if (!history.empty()) failed += (failed.empty() ? "" : "; ") + history;
  return failed;
}

std::string RecordStore::write_cache(const unsigned char* bytes, unsigned length) const {
  if (cache_path_.empty()) return {};
  // A fresh name of our own beside the cache (beside a link's target, so
  // the link stays and its target is replaced), so the rename stays on one
  // file system and nobody else's file is ever written through.
  std::vector<char> temp(cache_target_.begin(), cache_target_.end());
  const char suffix[] = ".XXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(temp.data());
  if (fd < 0) return "cannot write cache " + cache_path_ + ": " + error_text(errno);
  const bool written = write_all(fd, bytes, length) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0 || !written || std::rename(temp.data(), cache_target_.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(temp.data());
    return "cannot write cache " + cache_path_ + ": " + error_text(failure);
  }
  return {};
}

std::string RecordStore::append_history(const unsigned char* bytes, unsigned length) const {
  if (history_fd_ < 0) return {};
  // One write per record: appends of other writers never land inside it.
  const ssize_t n = ::write(history_fd_, bytes, length);
  if (n > 0 && n < static_cast<ssize_t>(length)) {
    // Half a record would shift every later one: take it back out.
    struct stat st;
    if (fstat(history_fd_, &st) == 0) {
      [[maybe_unused]] const int ignored = ftruncate(history_fd_, st.st_size - n);
    }
  }
  if (n != static_cast<ssize_t>(length)) {
    return "cannot append to history " + history_path_ + ": " +
           (n < 0 ? error_text(errno) : std::string("short write"));
  }
  return {};
}

}  // namespace host
