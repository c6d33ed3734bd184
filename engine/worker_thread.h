#pragma once
// WorkerThread: one operating-system thread running a plain entry function, with the exit code
// that function gives, and the priority helper the decoding worker uses.
//
// Ownership: owned by whoever starts it. Destroying a running worker joins it first.
// Threads: Start, Join and destruction on the owning thread, never on the worker itself.

#include <thread>

namespace sornel {

class WorkerThread {
 public:
  using Entry = int (*)(void* parameter);

  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `entry(parameter)` on a new thread at once. False if the thread could not be made.
  bool Start(Entry entry, void* parameter);
  // Waits without a time limit and gives the entry's result; 0 when nothing runs.
  int Join();
  bool Running() const { return running_; }

  // Sets the calling thread's priority (1 = above normal, 0 = normal, −1 = below normal) as far as
  // the system lets this process, and gives the priority read back afterwards. On Linux it is the
  // thread's nice value negated; raising it needs CAP_SYS_NICE, without it the read-back stays 0.
  static int SetCurrentThreadPriority(int priority);

 private:
  std::thread thread_;
  int exitCode_ = 0;  // written by the worker, read after the join
  bool running_ = false;
};

// The entry handed to a channel's worker: logs "Entered ThreadProc" and runs the channel's
// ThreadProc (its result is the exit code); a null parameter gives 0.
int ChannelThreadEntry(void* channel);

}  // namespace sornel
