#include "site_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "file_descriptor.h"
#include "output_write.h"
#include "plugin_library.h"
#include "write_all.h"

namespace drelk_host {

namespace {

constexpr int kNameTries = 16;  // random names tried before giving up

// The folder a path names its file in, and the file's name there.
struct Place {
  std::string folder;  // "." for a bare name
  std::string name;    // empty when the path ends in a slash
};

Place place_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// What an entry that is no regular file is, for the message.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return nullptr;
}

// The problem of the entry `name` in the open folder `dir`, as
// site_target_problem() tells it.
std::string entry_problem(int dir, const std::string& name, bool replace) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? "" : system_error_text(errno);
  }
  if (const char* kind = kind_of(st.st_mode)) return std::string("is ") + kind + ", not replaced";
  if (!replace) return "exists (--force replaces it)";
  return "";
}

// A name no one can guess beside `name`, hidden from a listing.
std::string random_name(const std::string& name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix(8, 'x');
  for (auto& c : suffix) c = letters[random() % (sizeof letters - 1)];
  return "." + name + "." + suffix;
}

// The new file, made where nothing was (O_EXCL never follows a link);
// throws HostError.
host::FileDescriptor new_file(int dir, const std::string& path, std::string& name, mode_t mode) {
  const std::string base = name;
  for (int i = 0; i < kNameTries; ++i) {
    name = random_name(base);
    host::FileDescriptor fd(
        openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return fd;
    if (errno != EEXIST) throw HostError("cannot write " + path + ": " + system_error_text(errno));
  }
  throw HostError("cannot write " + path + ": no free temporary name beside it");
}

// The mode of the file replaced, none for a new one (the umask's).
std::optional<mode_t> mode_replaced(int dir, const std::string& name) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    return st.st_mode & 07777;
  }
  return std::nullopt;
}

// Puts `from` at `to`: over nothing but what entry_problem() allowed; a
// name that appeared meanwhile is not replaced unless `replace`.
bool put_in_place(int dir, const std::string& from, const std::string& to, bool replace) {
  if (!replace) {
    if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without the flag: a hard link fails just the same on
    // an existing name.
    if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
    unlinkat(dir, from.c_str(), 0);
    return true;
  }
  return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

}  // namespace

std::string site_target_problem(const std::string& path, bool replace) {
  const Place p = place_of(path);
  if (p.name.empty() || p.name == "." || p.name == "..") return "names a folder, not a file";
  host::FileDescriptor dir(::open(p.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return "cannot be made: " + p.folder + ": " + system_error_text(errno);
  return entry_problem(dir.get(), p.name, replace);
}

void write_site_file(const std::string& path, const std::string& text, bool replace) {
  const Place p = place_of(path);
  if (const auto problem = site_target_problem(path, replace); !problem.empty()) {
    throw HostError(path + " " + problem);
  }
  host::FileDescriptor dir(::open(p.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) throw HostError("cannot write " + path + ": " + system_error_text(errno));
  std::string temporary = p.name;
  const auto kept = mode_replaced(dir.get(), p.name);
  host::FileDescriptor file = new_file(dir.get(), path, temporary, 0666);
  auto fail = [&](const std::string& why) {
    unlinkat(dir.get(), temporary.c_str(), 0);
    throw HostError(why);
  };
  // Set as it was, past the umask the file was made under.
  if (kept && fchmod(file.get(), *kept) != 0) {
    fail("cannot write " + path + ": " + system_error_text(errno));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (!host::write_all(file.get(), bytes, text.size()) || fsync(file.get()) != 0) {
    fail("cannot write " + path + ": " + system_error_text(errno));
  }
  file = host::FileDescriptor();  // synced: what close could still report is written
  // Checked again: a scan takes its time, and the name may have changed.
  if (const auto problem = entry_problem(dir.get(), p.name, replace); !problem.empty()) {
    fail(path + " " + problem);
  }
  if (!put_in_place(dir.get(), temporary, p.name, replace)) {
    fail(errno == EEXIST ? path + " appeared during the scan (--force replaces it)"
                         : "cannot write " + path + ": " + system_error_text(errno));
  }
  if (fsync(dir.get()) != 0) {
    throw HostError("cannot sync the folder of " + path + ": " + system_error_text(errno));
  }
}

}  // namespace drelk_host
