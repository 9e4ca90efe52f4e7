// What the host program hears of its device: the exchanges and the outcome
// of the chain of requests that runs now (a round, or a control's write),
// and the notes (alarm changes, store failures) it reports after a round.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device_listener.h"

namespace drelk_host {

class DeviceWatch : public host::DeviceListener {
 public:
  // What one chain of requests brought.
  struct Chain {
    std::vector<host::Exchange> exchanges;  // in the order they ended
    bool published = false;                 // the round's record was published and stored
    bool ended = false;                     // the device has nothing waiting or on the line
    std::string device_error;               // the last exception of the device, if any
  };

  // A new chain begins: what the last one brought is forgotten.
  void begin() { chain_ = {}; }
  const Chain& chain() const { return chain_; }
  // Notes not yet reported, oldest first.
  const std::vector<std::string>& notes() const { return notes_; }
  void clear_notes() { notes_.clear(); }
  // Told each time a chain ends (the device has become idle).
  void on_ended(std::function<void()> ended) { ended_ = std::move(ended); }
  // Told each time one of its exchanges is over.
  void on_exchange(std::function<void()> done) { exchanged_ = std::move(done); }

  void exchange_done(const host::Exchange& exchange) override;
  void idle() override;
  void round_published() override;
  void device_error(const std::string& what) override;
  void alarm_changed(const host::BoolAlarm& alarm) override;
  void store_failed(const std::string& what) override;

 private:
  Chain chain_;                      // the chain running now
  std::vector<std::string> notes_;   // "alarm raised: ...", store failures
  std::function<void()> ended_;      // told when a chain ends
  std::function<void()> exchanged_;  // told when an exchange is over
};

}  // namespace drelk_host
