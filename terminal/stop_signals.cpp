#include "terminal/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "terminal/keys.h"

namespace sornel::terminal {

namespace {

std::atomic<int> stopSignal{0};

// Written to by the handler, so that a wait ends at once.
int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
  if (stopSignal.exchange(signal) != 0) {
    RestoreTerminalFromSignal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  if (stopPipe[1] >= 0) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &stop, 1);
  }
}

}  // namespace

void CatchStopSignals() {
  if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int StopSignal() { return stopSignal.load(); }

int StopWakeDescriptor() { return stopPipe[0]; }

}  // namespace sornel::terminal
