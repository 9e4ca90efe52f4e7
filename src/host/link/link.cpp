/*
 * Tallies what became of a line's requests, shows the tallies as JSON or as one line of text, and
 * offers a synchronous exchange on top of the asynchronous interface. count() takes the final
 * outcome of an exchange and files it under its kind. Reconnects, echoes and late replies are not
 * outcomes, so count() leaves them alone. transact() chains begin() and settle() and holds the
 * outcome between them.
 */
#include "link.h"

#include <algorithm>
#include <sstream>

#include "backoff_delay.h"
#include "health.h"

namespace host {

void LinkCounters::count(const Outcome& outcome) {
  // Raised for refused requests and port failures too, so it counts outcomes, not frames sent.
  ++requests;
  switch (outcome.failure) {
    case Failure::none:
      ++replies;
      break;
    case Failure::invalid:
      ++invalid;
      break;
    case Failure::port:
      ++port_errors;
      break;
    case Failure::timeout:
      ++timeouts;
      break;
    case Failure::crc:
      ++crc_errors;
      break;
    case Failure::exception:
      ++exceptions[outcome.exception_code];
      break;
    case Failure::wrong_slave:
      ++wrong_slave;
      break;
    case Failure::bad_reply:
      ++bad_replies;
      break;
    case Failure::echo_mismatch:
      ++echo_mismatches;
      break;
  }
}

Json::Value LinkCounters::to_json() const {
  Json::Value v(Json::objectValue);
  v["requests"] = static_cast<Json::UInt64>(requests);
  v["replies"] = static_cast<Json::UInt64>(replies);
  v["timeouts"] = static_cast<Json::UInt64>(timeouts);
  v["crc_errors"] = static_cast<Json::UInt64>(crc_errors);
  Json::Value by_code(Json::objectValue);
  for (const auto& [code, n] : exceptions)
    by_code[std::to_string(code)] = static_cast<Json::UInt64>(n);
  v["exceptions"] = by_code;
  v["wrong_slave"] = static_cast<Json::UInt64>(wrong_slave);
  v["bad_replies"] = static_cast<Json::UInt64>(bad_replies);
  v["invalid"] = static_cast<Json::UInt64>(invalid);
  v["port_errors"] = static_cast<Json::UInt64>(port_errors);
  v["reconnects"] = static_cast<Json::UInt64>(reconnects);
  v["echoes"] = static_cast<Json::UInt64>(echoes);
  v["echo_mismatches"] = static_cast<Json::UInt64>(echo_mismatches);
  v["late_replies"] = static_cast<Json::UInt64>(late_replies);
  return v;
}

std::string LinkCounters::summary() const {
  std::ostringstream out;
  out << "requests " << requests << ", replies " << replies << ", timeouts " << timeouts
      << ", crc errors " << crc_errors << ", exceptions ";
  // Without exceptions a plain 0 stands here; otherwise each count is followed by its code, as in
  // "exceptions 3 (code 2) 1 (code 4)".
  if (exceptions.empty()) out << 0;
  bool first = true;
  for (const auto& [code, n] : exceptions) {
    out << (first ? "" : " ") << n << " (code " << code << ")";
    first = false;
  }
  out << ", wrong slave " << wrong_slave << ", bad replies " << bad_replies << ", port errors "
      << port_errors << ", reconnects " << reconnects;
  if (invalid) out << ", invalid requests " << invalid;
  // Only a line that echoes has these; the others' summaries stay as short.
  if (echoes) out << ", echoes " << echoes;
  if (echo_mismatches) out << ", echo mismatches " << echo_mismatches;
  if (late_replies) out << ", late replies " << late_replies;
  return out.str();
}

std::chrono::milliseconds reopen_delay(unsigned failures, std::chrono::milliseconds limit) {
  return backoff_delay(std::chrono::milliseconds(500), limit, failures);
}

Link::~Link() = default;

Outcome Link::transact(const Request& request) {
  // This stays the result if neither begin() nor settle() delivers an outcome, as with a link that
  // leaves work in flight and keeps the base settle(), which does nothing.
  Outcome out = Outcome::fail(Failure::port, "exchange left unfinished");
  // The callback writes to a local of this call, so it must not run once transact() has returned.
  begin(request, [&out](Outcome o) { out = std::move(o); });
  settle();
  return out;
}

}  // namespace host
