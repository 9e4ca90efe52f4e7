/*
 * Decides, from the cause last told and when, whether a stopped round gets a line or an empty
 * string.
 */
#include "port_report.h"

namespace drelk_host {

std::string PortReport::stopped(long round, const std::string& request, const std::string& cause,
                                Clock::time_point now) {
  const std::string head = "round " + std::to_string(round) + " stopped: ";
  if (cause != cause_) {
    cause_ = cause;
    rounds_ = 1;
    told_ = now;
    return head + request + ": " + cause;
  }
  ++rounds_;
  // told_ stays put on a silent round, which counts without delaying the next line.
  if (now - told_ < kRepeat) return {};
  told_ = now;
  return head + "still " + cause + " (" + std::to_string(rounds_) + " rounds stopped)";
}

}  // namespace drelk_host
