// The local echo of a half-duplex adapter: the request's own bytes coming
// back before the reply. Judged here, with no line attached, from the bytes
// received so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange.h"

namespace host {

// What the line is told to expect.
enum class EchoMode {
  automatic,  // take an echo when one comes, never a reply for one
  on,         // every request comes back first: a missing or other echo is a collision
  off,        // the line never echoes
};

// What the start of the received bytes is.
struct EchoCheck {
  enum State {
    pending,   // they may still be the echo: wait for more
    echo,      // the first `length` bytes are the echo
    none,      // no echo: the reply starts at the first byte
    mismatch,  // an echo was due and these are not it
  };
  State state = none;
  std::size_t length = 0;  // echo: its bytes
};

// Judges `in` (the bytes received for `request`, sent as `frame`).
// `seen` tells that this line has echoed before: a reply that reads like
// its request (a single write's) is then its echo, not yet the reply.
EchoCheck check_echo(EchoMode mode, bool seen, const Request& request,
                     const std::vector<uint8_t>& frame, const uint8_t* in, std::size_t have);

}  // namespace host
