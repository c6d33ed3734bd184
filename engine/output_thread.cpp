#include "engine/output_thread.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <semaphore>

#include "engine/background_threads.h"
#include "engine/channel.h"
#include "engine/log.h"

namespace sornel {

namespace {

thread_local bool onOutputThread = false;

struct ServiceState {
  // Channels to destroy: a stack linked through IOrmixChannel::retiredNext_, pushed lock-free.
  std::atomic<IOrmixChannel*> retired{nullptr};
  std::counting_semaphore<> work{0};
  // Serialises the draining threads (the service thread, DrainEngineService callers).
  std::mutex drainLock;
  std::once_flag started;
  // Set when the process ends: the service thread drains once more and returns.
  std::atomic<bool> stopping{false};
};

// Never destroyed: the output thread may retire a channel while the process exits.
ServiceState& State() {
  static ServiceState* state = new ServiceState;
  return *state;
}

void Drain(ServiceState& state) {
  std::lock_guard<std::mutex> guard(state.drainLock);
  WriteQueuedLogLines();
  IOrmixChannel* channel = state.retired.exchange(nullptr, std::memory_order_acquire);
  while (channel) {
    IOrmixChannel* next = channel->retiredNext_;
    delete channel;
    channel = next;
  }
  // Destruction may have logged (a source's last release).
  WriteQueuedLogLines();
}

}  // namespace

OutputThreadScope::OutputThreadScope() : previous_(onOutputThread) { onOutputThread = true; }

OutputThreadScope::~OutputThreadScope() { onOutputThread = previous_; }

bool OnOutputThread() { return onOutputThread; }

void StartEngineService() {
  ServiceState& state = State();
  std::call_once(state.started, [&state] {
    // At exit, whatever was retired or logged after the service thread's last pass (the thread ends with the
    // process, engine/background_threads.h).
    std::atexit([] { DrainEngineService(); });
    StartBackgroundThread(
        [&state] {
          for (;;) {
            state.work.acquire();
            Drain(state);
            if (state.stopping.load(std::memory_order_acquire)) return;
          }
        },
        [&state] {
          state.stopping.store(true, std::memory_order_release);
          state.work.release();
        });
  });
}

void RetireChannel(IOrmixChannel* channel) {
  if (!channel) return;
  ServiceState& state = State();
  IOrmixChannel* head = state.retired.load(std::memory_order_relaxed);
  do {
    channel->retiredNext_ = head;
  } while (!state.retired.compare_exchange_weak(head, channel, std::memory_order_release, std::memory_order_relaxed));
  WakeEngineService();
}

void WakeEngineService() {
  // Every release is one more pass of the service thread; passes that find nothing cost nothing.
  State().work.release();
}

void DrainEngineService() { Drain(State()); }

}  // namespace sornel
