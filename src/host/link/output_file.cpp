/*
 * Works out where a write to a given path would land, says whether writing there is allowed, and
 * opens stream outputs. final_path follows links by reading them one at a time, while
 * output_problem lets stat follow them and judges what it finds. open_output makes no such check
 * itself, so output_problem has to be asked beforehand.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

namespace {

// Links followed before a loop is assumed, as the kernel does.
constexpr int kMostLinks = 40;

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool same_file(const struct stat& a, int fd) {
  struct stat b;
  return fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string final_path(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMostLinks; ++i) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // One byte more than the reported size: a target that fills the buffer may have been cut, and
    // the link's own path is then returned.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return current;
    const std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's folder: /a/b leading to c gives /a/c.
    current = next.rfind('/', 0) == 0 ? next : directory_of(current) + next;
  }
  return current;
}

std::string output_problem(const std::string& path, bool stream) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};  // made when first written
  if (S_ISREG(st.st_mode)) return {};
  if (stream && S_ISFIFO(st.st_mode)) return {};
  if (stream && (same_file(st, STDOUT_FILENO) || same_file(st, STDERR_FILENO))) return {};
  return "is not a regular file";
}

OpenedOutput open_output(const std::string& path, int flags) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | flags, 0644));
  if (fd.valid()) return {std::move(fd), {}};
  // A FIFO opened to write without waiting has no reader yet.
  if (errno == ENXIO) return {FileDescriptor(), "nothing reads the FIFO"};
  return {FileDescriptor(), std::strerror(errno)};
}

}  // namespace host
