/*
 * Writes text through write_all and turns the errno of a failure into a lower-case cause.
 */
#include "output_write.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "write_all.h"

namespace drelk_host {

std::string system_error_text(int error) {
  std::string text = std::strerror(error);
  // tolower is undefined for a negative char, hence the unsigned cast.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string write_output(int fd, const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (host::write_all(fd, bytes, text.size())) return "";
  // For errno 0 the system's text would read like success.
  return errno == 0 ? "nothing written" : system_error_text(errno);
}

}  // namespace drelk_host
