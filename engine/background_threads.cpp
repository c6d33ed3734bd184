#include "engine/background_threads.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace sornel {

namespace {

using Clock = std::chrono::steady_clock;

struct BackgroundThread {
  std::thread thread;
  std::function<void()> stop;
  bool finished = false;  // guarded by State::lock
};

struct State {
  std::mutex lock;
  std::condition_variable finished;
  // Every thread started and not yet joined; a thread's entry stays where it is until it is joined.
  std::list<BackgroundThread> threads;
  std::vector<std::function<void()>> hooks;
  std::once_flag endRegistered;
  // A thread the program stopped waiting for; guarded by lock.
  bool givenUp = false;
};

// Never destroyed: a thread stuck in a library when the process ends still refers to it.
State& TheState() {
  static State* state = new State;
  return *state;
}

// Takes the entries of the threads that have finished out of the list, to be joined by the caller. A finished
// thread has only its last few instructions left, so the joins are short.
std::list<BackgroundThread> TakeFinished(State& state) {
  std::list<BackgroundThread> done;
  for (auto it = state.threads.begin(); it != state.threads.end();) {
    const auto next = std::next(it);
    if (it->finished) done.splice(done.end(), state.threads, it);
    it = next;
  }
  return done;
}

void JoinAll(std::list<BackgroundThread>& done) {
  for (BackgroundThread& entry : done)
    if (entry.thread.joinable()) entry.thread.join();
}

bool NoneRunning(const State& state) {
  for (const BackgroundThread& entry : state.threads)
    if (!entry.finished) return false;
  return true;
}

// The end of the process, run by exit() with the status it ends with.
void EndProcess(int status, void* /*unused*/) {
  State& state = TheState();
  const Clock::time_point deadline = Clock::now() + kProcessEndWait;
  std::vector<std::function<void()>> hooks;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    hooks.swap(state.hooks);
  }
  for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) (*hook)();
  std::vector<std::function<void()>> stops;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    for (BackgroundThread& entry : state.threads)
      if (!entry.finished && entry.stop) stops.push_back(entry.stop);
  }
  for (const std::function<void()>& stop : stops) stop();
  std::unique_lock<std::mutex> guard(state.lock);
  const auto over = [&state] { return NoneRunning(state) || state.givenUp; };
  if (state.finished.wait_until(guard, deadline, over) && NoneRunning(state)) {
    std::list<BackgroundThread> done = TakeFinished(state);
    guard.unlock();
    JoinAll(done);
    return;
  }
  // A thread is still inside a library that the teardown would pull from under it. End here instead, with
  // what was written so far delivered.
  guard.unlock();
  std::fflush(nullptr);
  _exit(status);
}

void RegisterEnd(State& state) {
  std::call_once(state.endRegistered, [] { on_exit(&EndProcess, nullptr); });
}

}  // namespace

void StartBackgroundThreadFunction(std::function<void()> body, std::function<void()> stop) {
  State& state = TheState();
  RegisterEnd(state);
  std::list<BackgroundThread> done;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    done = TakeFinished(state);
    BackgroundThread& entry = state.threads.emplace_back();
    entry.stop = std::move(stop);
    entry.thread = std::thread([&state, &entry, body = std::move(body)]() mutable {
      body();
      // What the body holds goes now, while the process still waits for this thread.
      body = nullptr;
      const std::lock_guard<std::mutex> finishing(state.lock);
      entry.finished = true;
      state.finished.notify_all();
    });
  }
  JoinAll(done);
}

void PrepareProcessEnd() { RegisterEnd(TheState()); }

void NoteBackgroundThreadGivenUp() {
  State& state = TheState();
  const std::lock_guard<std::mutex> guard(state.lock);
  state.givenUp = true;
  state.finished.notify_all();
}

void AtProcessEnd(std::function<void()> hook) {
  State& state = TheState();
  RegisterEnd(state);
  const std::lock_guard<std::mutex> guard(state.lock);
  state.hooks.push_back(std::move(hook));
}

int RunningBackgroundThreads() {
  State& state = TheState();
  const std::lock_guard<std::mutex> guard(state.lock);
  int running = 0;
  for (const BackgroundThread& entry : state.threads)
    if (!entry.finished) ++running;
  return running;
}

bool WaitForBackgroundThreads(std::chrono::milliseconds limit) {
  State& state = TheState();
  std::unique_lock<std::mutex> guard(state.lock);
  if (!state.finished.wait_for(guard, limit, [&state] { return NoneRunning(state); })) return false;
  std::list<BackgroundThread> done = TakeFinished(state);
  guard.unlock();
  JoinAll(done);
  return true;
}

}  // namespace sornel
