#include "scan_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "file_descriptor.h"
#include "output_write.h"
#include "wire_link.h"

namespace drelk_host {

std::string framing_lost(const termios& asked, const termios& got) {
  struct Part {
    tcflag_t bits;     // of c_cflag
    const char* name;  // as the message names it
  };
  constexpr Part parts[] = {
      {PARENB | PARODD, "parity"}, {CSIZE, "data bits"}, {CSTOPB, "stop bits"}};
  std::string lost;
  auto add = [&](const char* name) { lost += (lost.empty() ? "" : " and ") + std::string(name); };
  for (const auto& p : parts) {
    if ((asked.c_cflag & p.bits) != (got.c_cflag & p.bits)) add(p.name);
  }
  if (cfgetospeed(&asked) != cfgetospeed(&got)) add("speed");
  return lost;
}

std::string port_framing_refusal(const std::string& device, const Framing& f) {
  host::FileDescriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // Another program's port is not touched: its settings are its own.
  if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return "";
  termios before{};
  if (tcgetattr(fd.get(), &before) != 0) return "";
  termios asked = before;
  host::set_line_terminal(asked, {device, f.baud, f.parity, f.data_bits, f.stop_bits});
  const std::string named = device + " cannot take " + framing_text(f);
  if (tcsetattr(fd.get(), TCSANOW, &asked) != 0) {
    const std::string why = system_error_text(errno);
    tcsetattr(fd.get(), TCSANOW, &before);
    return named + ": " + why;
  }
  termios got{};
  const bool read_back = tcgetattr(fd.get(), &got) == 0;
  tcsetattr(fd.get(), TCSANOW, &before);
  if (!read_back) return "";
  const std::string lost = framing_lost(asked, got);
  return lost.empty() ? "" : named + ": it keeps no " + lost;
}

}  // namespace drelk_host
