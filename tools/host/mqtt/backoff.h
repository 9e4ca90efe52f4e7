// How long the client waits before it tries the broker again: doubling
// from the first delay up to the longest.
#pragma once

#include <chrono>

namespace drelk_mqtt {

struct Backoff {
  std::chrono::milliseconds first{500};   // after the first failure
  std::chrono::milliseconds most{30000};  // never longer
};

// The wait after `failures` failed attempts in a row (1 or more).
std::chrono::milliseconds backoff_delay(const Backoff& backoff, unsigned failures);

}  // namespace drelk_mqtt
