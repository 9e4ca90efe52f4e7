// The host program's stop and reload signals. While it starts (the plug-in
// loaded, the devices configured, the line opened) nothing is written that
// a stop could leave half done, and a call there may block for as long as
// it likes (a settings FIFO nobody writes, a gateway that never answers the
// connect): a stop signal then ends the program at once, taken by a thread
// of its own since the start's calls cannot be woken. From the run on, the
// rounds' loop takes them: a stop ends the run after the exchange on the
// line, and in a site run SIGHUP reads the site file again.
#pragma once

#include <thread>

#include "runner.h"
#include "stop_signals.h"
#include "wakeup.h"

namespace drelk_host {

// What a signal does.
enum class SignalEffect {
  none,       // nothing (yet: a site's SIGHUP in the start waits for the run)
  end_start,  // the program ends at once, status 1
  stop,       // the run ends after the exchange on the line
  reload,     // the site file is read again
  ring,       // the capture ring is written beside the trace
};

// `site`: a run of a site file; `starting`: the start is not over.
SignalEffect signal_effect(int signal, bool site, bool starting);

// Blocks every signal the host takes, first thing in main(): one that comes
// while the command line is read waits for HostSignals, which takes it as
// one of the start.
void hold_signals();
// Gives them back their own actions, for what runs no rounds (a scan, a
// decode): one that waited acts now.
void release_signals();

class HostSignals {
 public:
  // Blocks the signals (sim::block_stop_signals): made before any other
  // thread starts. Throws std::system_error.
  explicit HostSignals(bool site);
  ~HostSignals();
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

  // The start is over: `runner`'s loop takes every signal from here on,
  // one that came meanwhile too.
  void started(Runner& runner);

 private:
  void guard_start();
  void end_guard();

  bool site_;                    // SIGHUP reloads
  sim::SignalDescriptor run_;    // every signal, read by the loop
  sim::SignalDescriptor start_;  // the signals that end the start
  host::Wakeup start_over_;      // readable once the start is over
  std::thread guard_;            // waits on start_ during the start
};

}  // namespace drelk_host
