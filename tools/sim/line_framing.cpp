#include "line_framing.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace sim {

namespace {

struct Speed {
  speed_t code;  // the termios constant
  int baud;      // bits per second
};

// Linux's pseudo-terminal ends: the terminals (Unix98) and /dev/ptmx.
constexpr unsigned kFirstPtyMajor = 136, kLastPtyMajor = 143;
constexpr unsigned kTtyAuxMajor = 5, kPtmxMinor = 2;

constexpr Speed kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

}  // namespace

bool operator==(const LineSpeed& a, const LineSpeed& b) {
  return a.baud == b.baud && a.stop_bits == b.stop_bits;
}

std::string speed_text(const LineSpeed& s) {
  return std::to_string(s.baud) + " baud, " + std::to_string(s.stop_bits) + " stop bit" +
         (s.stop_bits == 1 ? "" : "s");
}

// The search goes by the output rate alone; a code that kSpeeds lacks gives no value, and
// Server::refusal treats that as another speed.
std::optional<LineSpeed> speed_of(const termios& tios) {
  const speed_t code = cfgetospeed(&tios);
  for (const auto& s : kSpeeds) {
    if (s.code == code) return LineSpeed{s.baud, (tios.c_cflag & CSTOPB) ? 2 : 1};
  }
  return std::nullopt;
}

PortKind serial_port_kind(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return PortKind::uart;
  const unsigned m = major(st.st_rdev);
  const bool pty = (m >= kFirstPtyMajor && m <= kLastPtyMajor) ||
                   (m == kTtyAuxMajor && minor(st.st_rdev) == kPtmxMinor);
  return pty ? PortKind::pty_end : PortKind::uart;
}

std::string strict_framing_problem(PortKind kind, char parity, int data_bits, int stop_bits) {
  switch (kind) {
    case PortKind::tcp:
      return "a TCP line has no framing to check";
    case PortKind::pty_end:
      return "the port is a pseudo-terminal: the framing a host sets on the other end of the "
             "pair never reaches this one, so nothing could be checked; serve on drelk-sim's own "
             "pseudo-terminal (--pty)";
    case PortKind::own_pty:
      if (parity != 'N' || data_bits != 8) {
        return std::string(
                   "a pseudo-terminal shows a host's speed and stop bits, never its "
                   "parity or data bits: a controller at ") +
               std::to_string(data_bits) + parity + std::to_string(stop_bits) +
               " would answer a host at 8N1; check it on a serial port";
      }
      return "";
    case PortKind::uart:
      return "";
  }
  return "";
}

}  // namespace sim
