/*
 * Turns the words for echo and RTS into the link's enums, compares two drives, and builds the
 * link's options from a drive and a timeout. An unknown word yields no value instead of an error,
 * so the caller decides how to refuse it.
 */
#include "line_drive.h"

namespace drelk_host {

std::optional<host::EchoMode> echo_mode(const std::string& name) {
  if (name == "auto") return host::EchoMode::automatic;
  if (name == "on") return host::EchoMode::on;
  if (name == "off") return host::EchoMode::off;
  return std::nullopt;
}

std::optional<host::RtsDirection> rts_direction(const std::string& name) {
  if (name == "up") return host::RtsDirection::up;
  if (name == "down") return host::RtsDirection::down;
  return std::nullopt;
}

bool same_drive(const LineDrive& a, const LineDrive& b) {
  const auto same_rs485 = [](const host::Rs485Settings& x, const host::Rs485Settings& y) {
    return x.rts_on_send == y.rts_on_send && x.rts_after_send == y.rts_after_send &&
           x.delay_before_send_ms == y.delay_before_send_ms &&
           x.delay_after_send_ms == y.delay_after_send_ms && x.rx_during_tx == y.rx_during_tx;
  };
  // Both must have RS-485 settings or both lack them before either is dereferenced; with neither,
  // there is nothing more to compare.
  return a.turnaround_ms == b.turnaround_ms && a.echo == b.echo && a.rts == b.rts &&
         a.rs485.has_value() == b.rs485.has_value() && (!a.rs485 || same_rs485(*a.rs485, *b.rs485));
}

host::LinkOptions link_options(const LineDrive& drive, int response_timeout_ms) {
  host::LinkOptions o;
  o.response_timeout = std::chrono::milliseconds(response_timeout_ms);
  o.turnaround = std::chrono::milliseconds(drive.turnaround_ms);
  o.echo = drive.echo;
  o.rs485 = drive.rs485;
  o.rts = drive.rts;
  return o;
}

}  // namespace drelk_host
