#include "output_write.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "write_all.h"

namespace drelk_host {

std::string write_output(int fd, const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (host::write_all(fd, bytes, text.size())) return "";
  std::string cause = errno == 0 ? "nothing written" : std::strerror(errno);
  for (auto& c : cause) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return cause;
}

}  // namespace drelk_host
