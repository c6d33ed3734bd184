/*
 * Passes each message to the installed sink, or to standard error while the sink is empty.
 */
#include "engine/notify.h"

#include <cstdio>
#include <utility>

namespace {
sornel::NotifySink& CurrentSink() {
  // Built on first call, so a sink can be installed even during static initialization.
  static sornel::NotifySink sink;
  return sink;
}
}  // namespace

void Notify(const std::string& text, int serious) {
  if (const sornel::NotifySink& sink = CurrentSink()) {
    sink(text, serious);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

sornel::NotifySink sornel::SetNotifySink(sornel::NotifySink sink) {
  return std::exchange(CurrentSink(), std::move(sink));
}
