// What a device's replies have shown of its latency, as TCP's
// retransmission timer keeps it (RFC 6298): a smoothed latency and its
// variation, from which a timeout that covers the device's own answers is
// drawn. A pure rule: latencies in, a timeout out.
//
// Every latency fed here is of a reply to its own request (a reply that
// comes after its exchange ended is discarded on the line), so Karn's rule
// holds without further care: no sample is ever ambiguous.
#pragma once

#include <chrono>

namespace host {

class ReplyTimer {
 public:
  using Duration = std::chrono::microseconds;

  // One reply's latency, from the request's sending to its end.
  void sample(Duration latency);
  // A reply has been timed.
  bool known() const { return known_; }
  // Smoothed latency and its variation, as of the last sample.
  Duration smoothed() const { return smoothed_; }
  Duration variation() const { return variation_; }
  // The timeout that covers the device's replies: its smoothed latency and
  // four times the variation, never under `floor` nor over `ceiling`;
  // `ceiling` until a reply has been timed.
  Duration timeout(Duration floor, Duration ceiling) const;

 private:
  bool known_ = false;
  Duration smoothed_{0};   // SRTT
  Duration variation_{0};  // RTTVAR
};

}  // namespace host
