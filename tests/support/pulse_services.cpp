/*
 * Reads the test setup from the environment anew on each call; an empty server or sink variable
 * counts as unset.
 */
#include "tests/support/pulse_services.h"

#include <cstdlib>

namespace sornel::test {

std::string PulseTestSink() {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server || !*server) return "";
  const char* sink = std::getenv("SORNEL_PULSE_SINK");
  return (sink && *sink) ? sink : "sornel_null";
}

bool ServicesRequired() {
  const char* value = std::getenv("SORNEL_REQUIRE_SERVICES");
  return value && std::string(value) == "1";
}

}  // namespace sornel::test
