// What each signal does to the host program, during its start and its run.
#include "host_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

using drelk_host::signal_effect;
using drelk_host::SignalEffect;

TEST(HostSignals, EffectOfEachSignal) {
  struct Case {
    int signal;
    bool site;
    bool starting;
    SignalEffect effect;
  } cases[] = {
      {SIGINT, false, true, SignalEffect::end_start},
      {SIGTERM, true, true, SignalEffect::end_start},
      {SIGHUP, false, true, SignalEffect::end_start},
      // Left pending for the run, which reads the file as it is by then.
      {SIGHUP, true, true, SignalEffect::none},
      {SIGINT, true, false, SignalEffect::stop},
      {SIGTERM, false, false, SignalEffect::stop},
      {SIGHUP, false, false, SignalEffect::stop},
      {SIGHUP, true, false, SignalEffect::reload},
      // The capture ring once the run is there; during the start, nothing.
      {SIGUSR1, false, false, SignalEffect::ring},
      {SIGUSR1, true, true, SignalEffect::none},
      // Nothing read from the descriptor, and signals it never takes.
      {0, false, false, SignalEffect::none},
      {SIGPIPE, true, false, SignalEffect::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signal ? strsignal(c.signal) : "no signal") +
                 (c.site ? ", site" : ", one device") + (c.starting ? ", starting" : ", running"));
    EXPECT_EQ(signal_effect(c.signal, c.site, c.starting), c.effect);
  }
}

}  // namespace
