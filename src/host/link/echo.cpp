#include "echo.h"

#include <algorithm>

#include "frame.h"
#include "reply.h"

namespace host {

namespace {

// The bytes, read as a whole RTU frame, answer the request.
bool answers(const Request& request, const uint8_t* in, std::size_t have) {
  const Scan s = kRtuFraming.scan(in, have);
  return s.state == Scan::frame && s.length == have &&
         check_reply(request, s.unit, in + s.pdu_offset, s.pdu_length).ok();
}

}  // namespace

EchoCheck check_echo(EchoMode mode, bool seen, const Request& request,
                     const std::vector<uint8_t>& frame, const uint8_t* in, std::size_t have) {
  if (mode == EchoMode::off) return {};
  const std::size_t shared = std::min(have, frame.size());
  if (!std::equal(in, in + shared, frame.begin())) {
    return {mode == EchoMode::on ? EchoCheck::mismatch : EchoCheck::none, 0};
  }
  // A reply shares its first bytes with its request (slave, function, and
  // for a multiple write the address and count): one that is whole before
  // the request's length is no echo.
  const bool reply = mode == EchoMode::automatic && answers(request, in, have);
  if (have < frame.size()) return {reply ? EchoCheck::none : EchoCheck::pending, 0};
  // The whole request came back. Unless the line is known to echo, bytes
  // that answer the request as they stand are its reply (a single write is
  // answered with its own bytes).
  if (reply && !seen) return {};
  return {EchoCheck::echo, frame.size()};
}

}  // namespace host
