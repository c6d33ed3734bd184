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
  BackgroundThreadId id = 0;
  bool finished = false;  // guarded by State::lock
  bool givenUp = false;   // guarded by State::lock
};

struct State {
  std::mutex lock;
  std::condition_variable finished;
  // Every thread started and not yet joined; a thread's entry stays where it is until it is joined.
  std::list<BackgroundThread> threads;
  std::vector<std::function<void()>> hooks;
  std::once_flag endRegistered;
  BackgroundThreadId lastId = 0;  // guarded by lock
  // The process is ending beside threads it leaves behind: any they start now is left behind too. Guarded by
  // lock.
  bool leavingBehind = false;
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

// Every thread has finished or is one the program gave up on.
bool NoneToWaitFor(const State& state) {
  for (const BackgroundThread& entry : state.threads)
    if (!entry.finished && !entry.givenUp) return false;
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
  state.finished.wait_until(guard, deadline, [&state] { return NoneToWaitFor(state); });
  std::list<BackgroundThread> done = TakeFinished(state);
  const bool stuck = !state.threads.empty();
  // Those still running are left behind: the process ends beside them (their entries stay, for their last
  // steps).
  for (BackgroundThread& entry : state.threads) entry.thread.detach();
  state.leavingBehind = stuck;
  guard.unlock();
  JoinAll(done);
  if (!stuck) return;
  // A thread is still inside a library that the teardown would pull from under it. End here instead, with
  // what was written so far delivered.
  std::fflush(nullptr);
  _exit(status);
}

void RegisterEnd(State& state) {
  std::call_once(state.endRegistered, [] { on_exit(&EndProcess, nullptr); });
}

}  // namespace

BackgroundThreadId StartBackgroundThreadFunction(std::function<void()> body, std::function<void()> stop) {
  State& state = TheState();
  RegisterEnd(state);
  std::list<BackgroundThread> done;
  BackgroundThreadId id = 0;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    done = TakeFinished(state);
    BackgroundThread& entry = state.threads.emplace_back();
    entry.stop = std::move(stop);
    entry.id = id = ++state.lastId;
    entry.thread = std::thread([&state, &entry, body = std::move(body)]() mutable {
      body();
      // What the body holds goes now, while the process still waits for this thread.
      body = nullptr;
      const std::lock_guard<std::mutex> finishing(state.lock);
      entry.finished = true;
      state.finished.notify_all();
    });
    if (state.leavingBehind) entry.thread.detach();
  }
  JoinAll(done);
  return id;
}

void PrepareProcessEnd() { RegisterEnd(TheState()); }

void GiveUpOnBackgroundThread(BackgroundThreadId id) {
  State& state = TheState();
  const std::lock_guard<std::mutex> guard(state.lock);
  for (BackgroundThread& entry : state.threads)
    if (entry.id == id) entry.givenUp = true;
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
