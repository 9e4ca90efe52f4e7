// How long the client waits before it tries the broker again: doubling
// from the first delay up to the longest.
#pragma once

#include <chrono>
#include <optional>

namespace drelk_mqtt {

struct Backoff {
  std::chrono::milliseconds first{500};     // after the first failure
  std::chrono::milliseconds most{30000};    // never longer
  std::chrono::milliseconds stable{60000};  // a session this long starts the count over
};

// The wait after `failures` failed attempts in a row (1 or more).
std::chrono::milliseconds backoff_delay(const Backoff& backoff, unsigned failures);

// Failed attempts in a row once an attempt or a session ended: `session` is
// how long the session lasted, none when the attempt opened none. Only a
// session of backoff.stable or longer starts the count over; a shorter one
// (a broker that closes right after accepting, a session another client
// with the same client ID takes over) counts as one more failure, so that
// the waits keep growing instead of flapping. Two clients taking a session
// from each other hold it at most the other's longest wait, which is why
// `stable` is longer than `most`.
unsigned failures_after(unsigned failures, std::optional<std::chrono::milliseconds> session,
                        const Backoff& backoff);

}  // namespace drelk_mqtt
