// Records the file-system calls a process makes on the files of its working
// directory, for the crash-state and sync tests: loaded into a program with
// LD_PRELOAD, or linked into a test, it stands before the C library's
// functions and, once each call has returned, appends a line for it to the
// file that DRELK_FS_CALLS names (nothing is recorded without it). Only
// files opened by a relative name, or in a folder so opened, are followed:
// the program's own libraries and /proc stay out of the record.
//
//   open INO NAME     a file or folder opened ("-" for one made without a name)
//   write INO OFFSET HEX
//   trunc INO LENGTH
//   fsync INO / fdatasync INO
//   link INO NAME     a name given to an open file
//   rename OLD NEW / unlink NAME
// Each call under its own name: open and open64 stand apart here, as the
// C library has them, whatever offsets the rest of the build uses.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kMostFds = 4096;

// The inode each followed descriptor names; 0, which no inode is, for one
// not followed. Read by every thread's writes, so atomic.
std::atomic<unsigned long long> followed[kMostFds];
std::recursive_mutex lock;

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The record's file, opened anew whenever DRELK_FS_CALLS names another
// (a test in the same process records one part after another).
int log_fd() {
  static int fd = -1;
  static std::string open_path;
  const char* path = std::getenv("DRELK_FS_CALLS");
  if (open_path == (path ? path : "")) return fd;
  static const auto real_open = next<int (*)(const char*, int, ...)>("open");
  static const auto real_close = next<int (*)(int)>("close");
  if (fd >= 0) real_close(fd);
  open_path = path ? path : "";
  fd = path ? real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  return fd;
}

void record(const std::string& line) {
  const std::lock_guard<std::recursive_mutex> hold(lock);
  const int fd = log_fd();
  if (fd < 0) return;
  static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = real_write(fd, text.data(), text.size());
}

bool is_followed(int fd) {
  return fd >= 0 && fd < kMostFds && followed[fd] != 0;
}

// A name in the working directory, or in a followed folder (there is one
// here: the working directory itself, opened as ".").
bool local(int dirfd, const char* path) {
  return path && path[0] != '/' && (dirfd == AT_FDCWD || is_followed(dirfd));
}

void opened(int fd, int dirfd, const char* path, int flags) {
  if (fd < 0 || fd >= kMostFds || !local(dirfd, path)) return;
  struct stat64 st;
  if (fstat64(fd, &st) != 0) return;
  followed[fd] = static_cast<unsigned long long>(st.st_ino);
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  record("open " + std::to_string(st.st_ino) + " " + (unnamed ? "-" : path));
}

std::string ino_of(int fd) {
  return std::to_string(followed[fd].load());
}

void written(int fd, const void* bytes, ssize_t n, long long offset) {
  if (n <= 0 || !is_followed(fd)) return;
  static const char hex[] = "0123456789abcdef";
  std::string line = "write " + ino_of(fd) + " " + std::to_string(offset) + " ";
  const auto* b = static_cast<const unsigned char*>(bytes);
  for (ssize_t i = 0; i < n; ++i) {
    line += hex[b[i] >> 4];
    line += hex[b[i] & 15];
  }
  record(line);
}

int open_mode(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

int do_openat(OpenAt real, int dirfd, const char* path, int flags, int mode) {
  const std::lock_guard<std::recursive_mutex> hold(lock);
  const int fd = real(dirfd, path, flags, mode);
  opened(fd, dirfd, path, flags);
  return fd;
}

int do_open(Open real, const char* path, int flags, int mode) {
  const std::lock_guard<std::recursive_mutex> hold(lock);
  const int fd = real(path, flags, mode);
  opened(fd, AT_FDCWD, path, flags);
  return fd;
}

template <typename Offset>
ssize_t do_pwrite(ssize_t (*real)(int, const void*, size_t, Offset), int fd, const void* bytes,
                  size_t length, Offset offset) {
  const ssize_t n = real(fd, bytes, length, offset);
  written(fd, bytes, n, offset);
  return n;
}

template <typename Offset>
int do_ftruncate(int (*real)(int, Offset), int fd, Offset length) {
  const int r = real(fd, length);
  if (r == 0 && is_followed(fd)) record("trunc " + ino_of(fd) + " " + std::to_string(length));
  return r;
}

// The path a linkat() from /proc/self/fd/N names: that descriptor.
int proc_fd(const char* path) {
  static const char prefix[] = "/proc/self/fd/";
  if (std::strncmp(path, prefix, sizeof prefix - 1) != 0) return -1;
  return std::atoi(path + sizeof prefix - 1);
}

}  // namespace

extern "C" {

// The mode of an open call, read as the C library reads it: only where a
// file may be made.
#define FS_CALLS_MODE(flags)       \
  int mode = 0;                    \
  {                                \
    va_list args;                  \
    va_start(args, flags);         \
    mode = open_mode(flags, args); \
    va_end(args);                  \
  }

int open(const char* path, int flags, ...) {
  static const auto real = next<Open>("open");
  FS_CALLS_MODE(flags);
  return do_open(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<Open>("open64");
  FS_CALLS_MODE(flags);
  return do_open(real, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static const auto real = next<OpenAt>("openat");
  FS_CALLS_MODE(flags);
  return do_openat(real, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static const auto real = next<OpenAt>("openat64");
  FS_CALLS_MODE(flags);
  return do_openat(real, dirfd, path, flags, mode);
}

int close(int fd) {
  static const auto real_close = next<int (*)(int)>("close");
  {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    if (fd >= 0 && fd < kMostFds) followed[fd] = 0;
  }
  return real_close(fd);
}

ssize_t write(int fd, const void* bytes, size_t length) {
  static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t n = real_write(fd, bytes, length);
  // An append lands at the end: where the file position stands after it.
  if (n > 0 && is_followed(fd)) written(fd, bytes, n, lseek64(fd, 0, SEEK_CUR) - n);
  return n;
}

ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return do_pwrite(real, fd, bytes, length, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t length, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return do_pwrite(real, fd, bytes, length, offset);
}

int ftruncate(int fd, off_t length) {
  static const auto real = next<int (*)(int, off_t)>("ftruncate");
  return do_ftruncate(real, fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
  return do_ftruncate(real, fd, length);
}

int fsync(int fd) {
  static const auto real_fsync = next<int (*)(int)>("fsync");
  const int r = real_fsync(fd);
  if (r == 0 && is_followed(fd)) record("fsync " + ino_of(fd));
  return r;
}

int fdatasync(int fd) {
  static const auto real_fdatasync = next<int (*)(int)>("fdatasync");
  const int r = real_fdatasync(fd);
  if (r == 0 && is_followed(fd)) record("fdatasync " + ino_of(fd));
  return r;
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  static const auto real_linkat = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int r = real_linkat(olddir, oldpath, newdir, newpath, flags);
  if (r != 0 || !local(newdir, newpath)) return r;
  const int fd = proc_fd(oldpath);
  if (is_followed(fd)) {
    record("link " + ino_of(fd) + " " + newpath);
  } else if (local(olddir, oldpath)) {
    struct stat64 st;
    if (fstatat64(newdir, newpath, &st, 0) == 0) {
      record("link " + std::to_string(st.st_ino) + " " + newpath);
    }
  }
  return r;
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
  static const auto real_renameat = next<int (*)(int, const char*, int, const char*)>("renameat");
  const int r = real_renameat(olddir, oldpath, newdir, newpath);
  if (r == 0 && local(olddir, oldpath) && local(newdir, newpath)) {
    record(std::string("rename ") + oldpath + " " + newpath);
  }
  return r;
}

int rename(const char* oldpath, const char* newpath) {
  return renameat(AT_FDCWD, oldpath, AT_FDCWD, newpath);
}

int unlinkat(int dirfd, const char* path, int flags) {
  static const auto real_unlinkat = next<int (*)(int, const char*, int)>("unlinkat");
  const int r = real_unlinkat(dirfd, path, flags);
  if (r == 0 && local(dirfd, path)) record(std::string("unlink ") + path);
  return r;
}

int unlink(const char* path) {
  return unlinkat(AT_FDCWD, path, 0);
}

}  // extern "C"
