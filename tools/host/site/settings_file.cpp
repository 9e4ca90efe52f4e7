/*
 * Reads a document through an open descriptor in chunks, counting bytes against a limit, then
 * parses it and turns each failure into a one-line HostError that names the file. read_settings
 * joins the two steps, while the site file's reader uses read_bounded_text and json_error_text on
 * their own. No state is kept between calls.
 */
#include "settings_file.h"

#include <fcntl.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "file_descriptor.h"
#include "plugin_library.h"

namespace drelk_host {

namespace {

// The error number comes in as an argument, so errno is sampled before the string building here
// can change it.
HostError read_error(const std::string& kind, const std::string& path, int error) {
  return HostError("cannot read " + kind + " " + path + ": " + std::strerror(error));
}

std::string line_at(const std::string& text, std::size_t offset) {
  return std::to_string(1 + std::count(text.begin(), text.begin() + offset, '\n'));
}

// The line number of a report of text after the value; empty otherwise.
std::string trailing_line(const std::string& errors) {
  if (errors.find("Extra non-whitespace after JSON value") == std::string::npos) return {};
  const auto at = errors.find("Line ");
  if (at == std::string::npos) return {};
  const auto digits = errors.substr(at + 5);
  return digits.substr(0, digits.find_first_not_of("0123456789"));
}

std::unique_ptr<Json::CharReader> settings_reader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 256;  // far deeper than any settings document
  builder["failIfExtra"] = true;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

// JsonCpp's report spans lines: "* Line 1, Column 8", then the cause.
std::string json_error_text(const std::string& errors) {
  std::string first = errors.substr(0, errors.find('\n'));
  if (first.rfind("* ", 0) == 0) first.erase(0, 2);
  const auto next = errors.find('\n');
  std::string cause = next == std::string::npos ? "" : errors.substr(next + 1);
  cause = cause.substr(0, cause.find('\n'));
  cause.erase(0, cause.find_first_not_of(' '));
  return first + (cause.empty() ? "" : ": " + cause);
}

std::string read_settings_text(const std::string& path, std::size_t limit) {
  return read_bounded_text(path, limit, "settings");
}

std::string read_bounded_text(const std::string& path, std::size_t limit, const std::string& kind,
                              TextSource source) {
  // A FIFO opened to wait blocks here until a writer comes; a stop signal
  // ends the wait. Opened not to wait, it is refused below.
  const bool regular = source == TextSource::regular_file;
  const host::FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular ? O_NONBLOCK : 0)));
  if (fd.get() < 0) throw read_error(kind, path, errno);
  struct stat st;
  // Asks about the open descriptor, not the path, so the file judged is the one read even if the
  // path is replaced meanwhile.
  if (fstat(fd.get(), &st) != 0) throw read_error(kind, path, errno);
  if (S_ISDIR(st.st_mode)) throw HostError(kind + " " + path + " is a directory");
  if (regular && !S_ISREG(st.st_mode))
    throw HostError(kind + " " + path + " is not a regular file");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw read_error(kind, path, errno);
    if (n == 0) return text;
    // Tested before the append, so the text never outgrows the limit. With a limit of 10 and 8
    // bytes held, 2 more are taken and 3 throw. The bytes are counted because a FIFO has no size
    // to ask for beforehand.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      throw HostError(kind + " " + path + " is larger than " + std::to_string(limit) +
                      (kind == "settings" ? " bytes (--max-settings-bytes)" : " bytes"));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Json::Value parse_settings(const std::string& text, const std::string& path) {
  // JsonCpp takes a zero byte for the end of the text: what follows it
  // would pass unseen.
  const auto zero = text.find('\0');
  const std::string document = text.substr(0, zero);
  Json::Value value;
  std::string errors;
  bool parsed = false;
  try {
    parsed = settings_reader()->parse(document.data(), document.data() + document.size(), &value,
                                      &errors);
  } catch (const std::exception& e) {
    // JsonCpp throws, instead of failing, past its nesting limit.
    throw HostError("settings " + path + " is not valid JSON: " + e.what());
  }
  // Comes before the general failure, which would otherwise claim this case with a longer message.
  if (const auto line = trailing_line(errors); !parsed && !line.empty()) {
    throw HostError("settings " + path + ": trailing content at line " + line);
  }
  if (!parsed)
    throw HostError("settings " + path + " is not valid JSON: " + json_error_text(errors));
  // Reached only when the part before the zero byte parsed, so a syntax error there is reported
  // first.
  if (zero != std::string::npos) {
    throw HostError("settings " + path + ": trailing content at line " + line_at(text, zero));
  }
  if (!value.isObject()) throw HostError("settings " + path + " is not a JSON object");
  return value;
}

Json::Value read_settings(const std::string& path, std::size_t limit) {
  if (path.empty()) return Json::Value(Json::objectValue);
  return parse_settings(read_settings_text(path, limit), path);
}

}  // namespace drelk_host
