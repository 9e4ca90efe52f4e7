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

// Where the simulator serves, as far as seeing the host's framing goes.
enum class PortKind {
  own_pty,  // a pseudo-terminal it made: the host's speed and stop bits show
  pty_end,  // one end of a pair another program made (socat): nothing shows
  uart,     // a serial port: its hardware hears only its own framing
  tcp,      // no framing at all
};

// The kind of the serial port at `path`: a pseudo-terminal's end or not.
PortKind serial_port_kind(const std::string& path);

// Why a strict framing cannot be kept on `kind` for a controller at
// `data_bits`, `parity` and `stop_bits`; empty when it can. A pseudo-terminal is always
// 8 data bits without parity, so it shows a host no parity to be refused
// for: a controller at 8E1 would answer a host at 8N1.
std::string strict_framing_problem(PortKind kind, char parity, int data_bits, int stop_bits);

}  // namespace sim
