#include "engine/notify.h"

#include <cstdio>
#include <utility>

namespace {
NotifySink& CurrentSink() {
  static NotifySink sink;
  return sink;
}
}  // namespace

void Notify(const std::string& text, int serious) {
  if (const NotifySink& sink = CurrentSink()) {
    sink(text, serious);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

NotifySink SetNotifySink(NotifySink sink) { return std::exchange(CurrentSink(), std::move(sink)); }
