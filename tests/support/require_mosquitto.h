// For the SetUp() of a test that starts a broker of its own: fails the
// test when mosquitto is not installed, or skips it in a build for an
// emulated target (DRELK_EMULATED), which may have no broker to start.
#pragma once

#include <gtest/gtest.h>

#include "mosquitto_broker.h"

namespace drelk_test {

inline void require_mosquitto() {
  if (!MosquittoBroker::program().empty()) return;
#ifdef DRELK_EMULATED
  GTEST_SKIP() << "no mosquitto for this build's emulated target";
#else
  FAIL() << "mosquitto is not installed: run scripts/setup.sh";
#endif
}

}  // namespace drelk_test
