// 64-bit file offsets on the 32-bit target too: a history passes 2 GiB in
// a few years, and a folder's entries may carry offsets past 32 bits.
#define _FILE_OFFSET_BITS 64

#include "record_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "output_file.h"
#include "write_all.h"

namespace host {

namespace {

// Between the cache's name and the process ID in the name of a cache being
// made: a pattern nobody else's file has, so leftovers are told apart.
constexpr const char kTemporaryInfix[] = ".drelk-tmp-";

std::string error_text(int error) {
  return std::strerror(error);
}

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void join(std::string& into, const std::string& more) {
  if (!more.empty()) into += (into.empty() ? "" : "; ") + more;
}

// Reads `length` bytes at `offset`; false when the file ends before.
bool read_at(int fd, std::string& out, std::size_t length, off_t offset) {
  out.assign(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, &out[got], length - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `most` bytes from the start; false on a read error.
bool read_start(int fd, std::string& out, std::size_t most) {
  out.assign(most, '\0');
  std::size_t got = 0;
  while (got < most) {
    const ssize_t n = ::read(fd, &out[got], most - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

bool all_zero(const std::string& bytes) {
  return bytes.find_first_not_of('\0') == std::string::npos;
}

// Counts the whole records of zero bytes that end a history of `whole`
// records, reading back from its end a block at a time; false on a read
// error.
bool zero_records_at_end(int fd, std::size_t whole, std::size_t record_size, std::size_t& zeros) {
  constexpr std::size_t kBlockRecords = 64;
  zeros = 0;
  std::string block;
  while (zeros < whole) {
    const std::size_t count = std::min(kBlockRecords, whole - zeros);
    const std::size_t first = whole - zeros - count;
    if (!read_at(fd, block, count * record_size, static_cast<off_t>(first * record_size))) {
      return false;
    }
    const auto last_data = block.find_last_not_of('\0');
    if (last_data != std::string::npos) {
      zeros += count - 1 - last_data / record_size;
      return true;
    }
    zeros += count;
  }
  return true;
}

// What an O_TMPFILE open fails with where the file system cannot make a
// file without a name.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

RecordStore::RecordStore(std::string cache_path, std::string history_path, RecordKind kind,
                         std::chrono::seconds sync_window)
    : cache_path_(std::move(cache_path)),
      history_path_(std::move(history_path)),
      kind_(std::move(kind)),
      policy_(sync_window) {
  if (!cache_path_.empty()) open_cache();
  if (!history_path_.empty()) open_history();
}

RecordStore::~RecordStore() {
  sync();
}

void RecordStore::open_cache() {
  if (const auto problem = output_problem(cache_path_, false); !problem.empty()) {
    throw std::runtime_error("cache " + cache_path_ + " " + problem);
  }
  open_folder();
  read_cache();
  remove_leftovers();
}

void RecordStore::open_folder() {
  const std::string target = final_path(cache_path_);
  const auto slash = target.rfind('/');
  folder_path_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  cache_name_ = slash == std::string::npos ? target : target.substr(slash + 1);
  temporary_name_ = cache_name_ + kTemporaryInfix + std::to_string(getpid());
  // A cache that cannot be written stops the start, as a history that
  // cannot be opened does: a fault of the set-up is not told every round.
  folder_ = FileDescriptor(::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid() || faccessat(folder_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    throw std::runtime_error("cannot write cache " + cache_path_ + ": " + error_text(errno));
  }
}

void RecordStore::read_cache() {
  const FileDescriptor fd(::open(cache_path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) return;
  std::string bytes;
  if (!fd.valid() || !read_start(fd.get(), bytes, kind_.size + 1)) {
    throw std::runtime_error("cannot read cache " + cache_path_ + ": " + error_text(errno));
  }
  // Any other file named as the cache (a signal file, a password file) is
  // kept: the first stored record would replace it.
  if (!bytes.empty() && bytes.size() != kind_.size) {
    struct stat st;
    const auto size = fstat(fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    throw std::runtime_error("cache " + cache_path_ + " is no record of this device (" +
                             std::to_string(size) + " bytes, a record has " +
                             std::to_string(kind_.size) + "): left as it is");
  }
  if (!bytes.empty()) {
    if (const auto why = kind_.foreign(bytes_of(bytes), bytes.size()); !why.empty()) {
      throw std::runtime_error("cache " + cache_path_ + " " + why + ": left as it is");
    }
  }
  found_ = std::move(bytes);
}

// Only names of our own pattern that are regular files of this user no
// larger than a record: nothing else in the folder is touched.
void RecordStore::remove_leftovers() {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_path_.c_str()), ::closedir);
  if (!dir) return;
  const std::string prefix = cache_name_ + kTemporaryInfix;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    if (fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (static_cast<std::size_t>(st.st_size) > kind_.size) continue;
    if (unlinkat(folder_.get(), name.c_str(), 0) == 0) ++removed;
  }
  if (removed > 0) {
    join(notes_, "cache " + cache_path_ + ": " +
                     plural(removed, "leftover temporary file", "leftover temporary files") +
                     " removed");
  }
}

void RecordStore::open_history() {
  if (const auto problem = output_problem(history_path_, true); !problem.empty()) {
    throw std::runtime_error("history " + history_path_ + " " + problem);
  }
  history_ = FileDescriptor(
      ::open(history_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  struct stat st;
  if (!history_.valid() || fstat(history_.get(), &st) != 0) {
    throw std::runtime_error("cannot open history " + history_path_ + ": " + error_text(errno));
  }
  history_is_file_ = S_ISREG(st.st_mode);
  if (!history_is_file_) return;  // a stream: nothing to read back
  const FileDescriptor reader(::open(history_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat read;
  if (!reader.valid() || fstat(reader.get(), &read) != 0) {
    throw std::runtime_error("cannot read history " + history_path_ + ": " + error_text(errno));
  }
  if (read.st_dev != st.st_dev || read.st_ino != st.st_ino) {
    throw std::runtime_error("history " + history_path_ + " was replaced while it was opened");
  }
  judge_history(reader.get(), static_cast<std::size_t>(st.st_size));
}

void RecordStore::judge_history(int fd, std::size_t size) {
  const std::size_t whole = size / kind_.size;
  const std::size_t torn = size % kind_.size;
  const auto cannot_read = [this] {
    return std::runtime_error("cannot read history " + history_path_ + ": " + error_text(errno));
  };
  const auto refuse = [this](const std::string& bytes) {
    if (const auto why = kind_.foreign(bytes_of(bytes), bytes.size()); !why.empty()) {
      throw std::runtime_error("history " + history_path_ + " " + why + ": not appended to");
    }
  };
  std::size_t zeros = 0;
  if (!zero_records_at_end(fd, whole, kind_.size, zeros)) throw cannot_read();
  const std::size_t kept = whole - zeros;
  std::string bytes;
  // Its first and last whole records: another device's history shows at
  // both ends, and reading a year of records at every start would take
  // minutes on flash.
  for (const std::size_t index : {std::size_t{0}, kept - 1}) {
    if (index >= kept) continue;
    if (!read_at(fd, bytes, kind_.size, static_cast<off_t>(index * kind_.size))) {
      throw cannot_read();
    }
    refuse(bytes);
  }
  if (torn == 0 && zeros == 0) return;
  if (kept == 0 && torn > 0) {
    // Without a whole record to judge the file by, a short file of other
    // bytes may be somebody's (a text file named by mistake): only zeros or
    // the start of this device's record are taken for a torn append.
    if (!read_at(fd, bytes, torn, static_cast<off_t>(whole * kind_.size))) throw cannot_read();
    if (!all_zero(bytes)) refuse(bytes);
  }
  cut_history(kept, zeros, torn);
}

// A power cut during an append leaves part of a record, whatever bytes the
// storage had there: every record appended after it would be shifted. A
// cut after the file's size reached the storage but before its data did
// leaves whole records of zero bytes, which no stored record is (each
// carries its data ID and stamp): they are torn appends too.
void RecordStore::cut_history(std::size_t kept, std::size_t zeros, std::size_t torn) {
  if (ftruncate(history_.get(), static_cast<off_t>(kept * kind_.size)) != 0 ||
      fdatasync(history_.get()) != 0) {
    throw std::runtime_error("cannot cut history " + history_path_ +
                             " back to its whole records: " + error_text(errno));
  }
  std::string what;
  if (zeros > 0) what = plural(zeros, "record", "records") + " of zero bytes";
  if (zeros > 0 && torn > 0) what += " and ";
  if (torn > 0) what += plural(torn, "byte", "bytes") + " of a torn record";
  join(notes_, "history " + history_path_ + ": " + what + " removed");
}

std::string RecordStore::store(const unsigned char* bytes, std::size_t length,
                               Clock::time_point now) {
  std::string failed = append_history(bytes, length);
  if (folder_.valid()) waiting_ = std::string(reinterpret_cast<const char*>(bytes), length);
  if (policy_.due(now)) join(failed, sync_now(now));
  return failed;
}

std::string RecordStore::sync_due(Clock::time_point now) {
  if (!waiting_ && !history_unsynced_) return {};
  return policy_.due(now) ? sync_now(now) : std::string();
}

std::string RecordStore::sync() {
  std::string failed;
  if (history_unsynced_ && history_is_file_ && fdatasync(history_.get()) != 0) {
    failed = "cannot sync history " + history_path_ + ": " + error_text(errno);
  }
  history_unsynced_ = false;
  if (waiting_) join(failed, write_cache(*waiting_));
  waiting_.reset();
  return failed;
}

std::string RecordStore::sync_now(Clock::time_point now) {
  policy_.synced(now);
  return sync();
}

std::string RecordStore::append_history(const unsigned char* bytes, std::size_t length) {
  if (!history_.valid()) return {};
  if (history_is_file_) {
    // Another writer's bytes ending inside a record would shift every
    // record appended after them.
    struct stat st;
    if (fstat(history_.get(), &st) == 0 && st.st_size % kind_.size != 0) {
      return "history " + history_path_ + " does not end at a whole record (" +
             plural(static_cast<std::size_t>(st.st_size) % kind_.size, "byte", "bytes") +
             " over): not appended";
    }
  }
  // One write per record: appends of other writers never land inside it.
  const ssize_t n = ::write(history_.get(), bytes, length);
  if (n > 0 && n < static_cast<ssize_t>(length)) {
    // Half a record would shift every later one: take it back out.
    struct stat st;
    if (fstat(history_.get(), &st) == 0) {
      [[maybe_unused]] const int ignored = ftruncate(history_.get(), st.st_size - n);
    }
  }
  if (n != static_cast<ssize_t>(length)) {
    return "cannot append to history " + history_path_ + ": " +
           (n < 0 ? error_text(errno) : std::string("short write"));
  }
  history_unsynced_ = true;
  return {};
}

std::string RecordStore::write_cache(const std::string& record) {
  int error = 0;
  if (write_temporary(record, error) &&
      renameat(folder_.get(), temporary_name_.c_str(), folder_.get(), cache_name_.c_str()) == 0) {
    // The rename is durable once the folder is: a cut before that may bring
    // back the old cache.
    if (fsync(folder_.get()) == 0) return {};
    return "cannot sync the folder of cache " + cache_path_ + ": " + error_text(errno);
  }
  if (error == 0) error = errno;
  unlinkat(folder_.get(), temporary_name_.c_str(), 0);
  return "cannot write cache " + cache_path_ + ": " + error_text(error);
}

// A complete and synced file holding `record`, named temporary_name_ in the
// cache's folder; false with `error` set when it could not be made.
bool RecordStore::write_temporary(const std::string& record, int& error) {
  FileDescriptor fd;
  if (unnamed_temporary_) {
    // No name until it is complete: a crash while it is written leaves
    // nothing behind.
    fd = FileDescriptor(openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!fd.valid() && no_unnamed_files(errno)) unnamed_temporary_ = false;
  }
  if (!unnamed_temporary_) fd = FileDescriptor(named_temporary());
  const bool written = fd.valid() && write_all(fd.get(), bytes_of(record), record.size()) &&
                       fchmod(fd.get(), 0644) == 0 && fdatasync(fd.get()) == 0;
  if (!written) {
    error = errno;
    return false;
  }
  if (!unnamed_temporary_) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  const auto link = [&] {
    return linkat(AT_FDCWD, self.c_str(), folder_.get(), temporary_name_.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
  };
  if (link()) return true;
  if (errno == EEXIST && unlinkat(folder_.get(), temporary_name_.c_str(), 0) == 0 && link()) {
    return true;
  }
  if (errno == ENOENT && ::access("/proc/self/fd", X_OK) != 0) {
    // No /proc to name it through: made under its name from now on.
    unnamed_temporary_ = false;
    return write_temporary(record, error);
  }
  error = errno;
  return false;
}

// Made anew under our own name, never written through a file or link that
// is there already; a leftover of ours under that name is removed first.
int RecordStore::named_temporary() {
  const auto make = [this] {
    return openat(folder_.get(), temporary_name_.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  };
  const int fd = make();
  if (fd >= 0 || errno != EEXIST) return fd;
  unlinkat(folder_.get(), temporary_name_.c_str(), 0);
  return make();
}

}  // namespace host
