#include "engine/worker_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/channel.h"
#include "engine/log.h"

namespace sornel {

WorkerThread::~WorkerThread() { Join(); }

bool WorkerThread::Start(Entry entry, void* parameter) {
  if (running_) return false;
  try {
    thread_ = std::thread([this, entry, parameter] { exitCode_ = entry(parameter); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

int WorkerThread::Join() {
  if (!running_) return 0;
  thread_.join();
  running_ = false;
  return exitCode_;
}

int WorkerThread::SetCurrentThreadPriority(int priority) {
  // Linux schedules normal threads by their own nice value (setpriority on a thread id), the one
  // per-thread knob an unprivileged-or-not process has without a real-time policy.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, tid, -priority);
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return 0;
  return -nice;
}

int ChannelThreadEntry(void* channel) {
  OrmixLog("Entered ThreadProc");
  if (!channel) return 0;
  return static_cast<IOrmixChannel*>(channel)->ThreadProc();
}

}  // namespace sornel
