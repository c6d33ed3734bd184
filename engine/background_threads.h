#pragma once
// Threads that outlive the call that starts them, and a clean end of the process beside them.
//
// Some work cannot be waited for where it starts: a stream's close that a frozen sound server may hold for
// ever, a stream readied for the next press while the caller loads, the engine's service thread. Such work
// runs on a background thread started here, and the process ends only once every one of them has finished.
//
// The end is an exit handler (it runs on std::exit and on the return from main), set up by the first use of
// this module or by PrepareProcessEnd. Exit handlers and static destructors run newest first, so the end runs
// after the destructors of static objects made since it was set up (the audio driver's, which closes its
// stream) and before those made earlier and the libraries' own teardown. There, the hooks given to
// AtProcessEnd run first, every background thread that can be asked to stop is asked, and the end waits for
// them, at most kProcessEndWait. Then either every thread has been joined and the teardown goes on as usual,
// or one is still inside a library: the process then ends at once with the status it was ending with, its
// standard streams flushed, and no teardown runs beside that thread. A thread the program has already given up
// waiting for (GiveUpOnBackgroundThread: a server that stopped answering) is not waited for again, so a frozen
// server keeps "EXIT" no longer than the driver's own wait.
//
// A thread still inside RtAudio or libpulse while the process runs the libraries' static destructors crashes
// it (a free of memory those destructors have already given back), and a crash at exit gives 139 instead of
// the status meant. That is what this prevents.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace sornel {

// How long the end of the process waits, from the moment it begins, for its hooks and background threads.
inline constexpr std::chrono::milliseconds kProcessEndWait{500};

// Sets the end of the process up now, if it is not yet: static objects made after this call are destroyed
// before the end waits for the background threads. Threads: main.
void PrepareProcessEnd();

// Names a background thread for GiveUpOnBackgroundThread.
using BackgroundThreadId = uint64_t;

// Starts `body` on a background thread. `stop`, when given, asks a body that would otherwise run on to
// return soon; the end of the process calls it (on the exiting thread) once the hooks have run. What `body`
// holds is destroyed on its thread when it returns, before the thread counts as finished. Threads: any.
BackgroundThreadId StartBackgroundThreadFunction(std::function<void()> body, std::function<void()> stop = {});

// The same for any callable, move-only ones included (a lambda that holds a std::unique_ptr).
template <typename Body>
BackgroundThreadId StartBackgroundThread(Body body, std::function<void()> stop = {}) {
  auto held = std::make_shared<Body>(std::move(body));
  return StartBackgroundThreadFunction([held] { (*held)(); }, std::move(stop));
}

// Runs `hook` on the exiting thread when the process ends, before the wait for background threads;
// hooks run newest first, each once. Threads: main.
void AtProcessEnd(std::function<void()> hook);

// The caller has stopped waiting for background thread `id`, which is stuck outside the program (a close on a
// server that stopped answering): the end of the process does not wait for it again. Threads: any.
void GiveUpOnBackgroundThread(BackgroundThreadId id);

// How many background threads have not finished yet. Threads: any.
int RunningBackgroundThreads();

// Waits until every background thread has finished, at most `limit`; true when none runs. Threads: any but
// a background thread.
bool WaitForBackgroundThreads(std::chrono::milliseconds limit);

}  // namespace sornel
