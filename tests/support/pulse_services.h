#pragma once
// Whether the test sound server is reachable, and the rule for tests that need it: when the test
// command runs the suite (SORNEL_REQUIRE_SERVICES=1) a missing server is a failure, otherwise the
// test is skipped.
//
// Threads: test thread.

#include <gtest/gtest.h>

#include <string>

namespace sornel::test {

// The null sink to record from ($SORNEL_PULSE_SINK), or "" when the server is not configured
// (PULSE_SERVER unset).
std::string PulseTestSink();

// True when SORNEL_REQUIRE_SERVICES is "1".
bool ServicesRequired();

// Use at the top of a test body (or SetUp) that needs the sound server.
#define SORNEL_REQUIRE_PULSE()                                                                                       \
  do {                                                                                                               \
    if (PulseTestSink().empty()) {                                                                                   \
      if (ServicesRequired()) FAIL() << "the sound server is required but PULSE_SERVER/SORNEL_PULSE_SINK are unset"; \
      GTEST_SKIP() << "no test sound server (start one with scripts/services.sh)";                                   \
    }                                                                                                                \
  } while (0)

}  // namespace sornel::test
