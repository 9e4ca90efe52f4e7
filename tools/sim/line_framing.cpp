/*
 * Reads the output speed and stop bits from a termios and puts them into words, so that a server
 * can compare the host's settings with its own.
 */
#include "line_framing.h"

namespace sim {

namespace {

struct Speed {
  speed_t code;  // the termios constant
  int baud;      // bits per second
};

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

}  // namespace sim
