// Whether a serial port can take a framing before the scan probes at it: a
// pseudo-terminal has no parity and no data bits but eight, and a driver may
// take a setting and keep another one. A framing the port cannot take is
// skipped and named rather than ending the scan, or worse, probed at a
// framing the line does not have.
#pragma once

#include <termios.h>

#include <string>

#include "scan_plan.h"

namespace drelk_host {

// What of `asked` a terminal's settings `got` lost: "parity", "data bits",
// "stop bits", "speed", joined by " and "; empty when all were kept.
std::string framing_lost(const termios& asked, const termios& got);

// Why `device` cannot take `framing` ("/dev/pts/3 cannot take 9600 8E1:
// invalid argument", "/dev/ttyS1 cannot take 9600 8E1: it keeps no
// parity"); empty when
// it can, and when the port cannot be tried here (absent, in use, no
// terminal): the line opening it names that. The port's settings are put
// back as they were.
std::string port_framing_refusal(const std::string& device, const Framing& framing);

}  // namespace drelk_host
