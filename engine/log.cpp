#include "engine/log.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/output_thread.h"

namespace {

std::atomic<int> logSwitch{0};

// A line made on the output thread, waiting to be written.
struct QueuedLine {
  // Equal to the line's ticket while being filled, ticket + 1 once it is ready, and ticket +
  // kQueueSize once written (free for the ticket one lap later).
  std::atomic<uint64_t> sequence{0};
  char text[120];
  long long number;
  bool hasNumber;
};

constexpr uint64_t kQueueSize = 256;

// A bounded queue that the output thread fills without waiting and a writer empties.
struct LogQueue {
  LogQueue() {
    for (uint64_t i = 0; i < kQueueSize; ++i) lines[i].sequence.store(i, std::memory_order_relaxed);
  }
  std::array<QueuedLine, kQueueSize> lines;
  std::atomic<uint64_t> nextTicket{0};
  uint64_t nextToWrite = 0;  // under writeLock
  std::mutex writeLock;      // every write to standard output
};

// Never destroyed: lines may be queued while the process exits.
LogQueue& Queue() {
  static LogQueue* queue = new LogQueue;
  return *queue;
}

void Print(const char* text, const long long* number) {
  // One stdio call per line keeps lines whole.
  if (number)
    std::printf("Ormix: %s%lld\n", text, *number);
  else
    std::printf("Ormix: %s\n", text);
}

// Writes the ready lines in ticket order; the caller holds writeLock.
void WriteReady(LogQueue& queue) {
  bool wrote = false;
  for (;;) {
    QueuedLine& line = queue.lines[queue.nextToWrite % kQueueSize];
    if (line.sequence.load(std::memory_order_acquire) != queue.nextToWrite + 1) break;
    Print(line.text, line.hasNumber ? &line.number : nullptr);
    line.sequence.store(queue.nextToWrite + kQueueSize, std::memory_order_release);
    ++queue.nextToWrite;
    wrote = true;
  }
  if (wrote) std::fflush(stdout);
}

// Output thread: takes a ticket and fills its slot, or drops the line when the queue is full.
void Enqueue(const char* text, const long long* number) {
  LogQueue& queue = Queue();
  uint64_t ticket = queue.nextTicket.load(std::memory_order_relaxed);
  QueuedLine* line = nullptr;
  for (;;) {
    line = &queue.lines[ticket % kQueueSize];
    const uint64_t sequence = line->sequence.load(std::memory_order_acquire);
    if (sequence == ticket) {
      if (queue.nextTicket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) break;
    } else if (sequence < ticket) {
      return;  // full: the writer is a lap behind
    } else {
      ticket = queue.nextTicket.load(std::memory_order_relaxed);
    }
  }
  std::strncpy(line->text, text, sizeof line->text - 1);
  line->text[sizeof line->text - 1] = '\0';
  line->hasNumber = number != nullptr;
  line->number = number ? *number : 0;
  line->sequence.store(ticket + 1, std::memory_order_release);
  sornel::WakeEngineService();
}

void WriteLine(const char* text, const long long* number) {
  if (logSwitch.load(std::memory_order_relaxed) != 1) return;
  if (sornel::OnOutputThread()) {
    Enqueue(text, number);
    return;
  }
  LogQueue& queue = Queue();
  std::lock_guard<std::mutex> guard(queue.writeLock);
  WriteReady(queue);
  Print(text, number);
  std::fflush(stdout);
}

}  // namespace

void sornel::OrmixLog(const char* text) { WriteLine(text, nullptr); }
void sornel::OrmixLog(const char* text, long long number) { WriteLine(text, &number); }
void sornel::SetEngineLogSwitch(int flag) { logSwitch.store(flag, std::memory_order_relaxed); }

void sornel::WriteQueuedLogLines() {
  LogQueue& queue = Queue();
  std::lock_guard<std::mutex> guard(queue.writeLock);
  WriteReady(queue);
}
