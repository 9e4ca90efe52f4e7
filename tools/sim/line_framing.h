// What a terminal's settings show of the line a host set up: on a
// pseudo-terminal pair the simulator's side sees the speed and the stop bits
// the host gave its end (Linux keeps a pseudo-terminal at 8 data bits without
// parity whatever the host asks), so a controller can refuse a host that
// talks at another speed, as a UART hears only garbage then.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

namespace sim {

struct LineSpeed {
  int baud = 9600;    // bits per second
  int stop_bits = 1;  // 1 or 2
};

bool operator==(const LineSpeed& a, const LineSpeed& b);
inline bool operator!=(const LineSpeed& a, const LineSpeed& b) {
  return !(a == b);
}

// "9600 baud, 1 stop bit".
std::string speed_text(const LineSpeed& speed);

// The speed a terminal is set to; none for one that is no standard rate.
std::optional<LineSpeed> speed_of(const termios& tios);

}  // namespace sim
