#include "engine/log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int> logSwitch{0};

void WriteLine(const char* text, const long long* number) {
  if (logSwitch.load(std::memory_order_relaxed) != 1) return;
  // One stdio call per line keeps lines whole when several threads log.
  if (number)
    std::printf("Ormix: %s%lld\n", text, *number);
  else
    std::printf("Ormix: %s\n", text);
  std::fflush(stdout);
}
}  // namespace

void OrmixLog(const char* text) { WriteLine(text, nullptr); }
void OrmixLog(const char* text, long long number) { WriteLine(text, &number); }
void SetEngineLogSwitch(int flag) { logSwitch.store(flag, std::memory_order_relaxed); }
int EngineLogSwitch() { return logSwitch.load(std::memory_order_relaxed); }
