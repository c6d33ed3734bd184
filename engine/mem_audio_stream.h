#pragma once
// MemAudioStream: a channel that is never mixed. It decodes its source into caller memory on a
// worker thread of its own, in chunks of 44,100 bytes, until the source runs dry (a short chunk or
// status 0 after a fill), the destination is full, or Stop.
//
// The destination's capacity is a hard bound: no byte is written at or past
// destination + capacityBytes; reaching it ends decoding.
//
// Ownership: takes one counted reference on the source, given back when the stream is destroyed.
// The destination is borrowed and must outlive the decoding (Stop or destruction ends it). Destroy
// the stream through IOrmixChannel's virtual destructor: it stops, joins and frees the worker.
//
// Threads: construction, Stop, SetPaused, Playing, GetPosition and destruction on the creating
// thread (Stop and destruction never on the worker: they join it). The worker runs ThreadProc,
// Step and the source's FillBuffer under the channel lock. While paused, or while the source's
// status is 0, the worker waits (woken by SetPaused and Stop, re-checking every few milliseconds)
// rather than spinning.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/channel.h"

namespace sornel {
class WorkerThread;
}  // namespace sornel

class MemAudioStream : public IOrmixChannel {
 public:
  static constexpr int kChunkBytes = 44100;

  // Starts decoding `source` (may be null: then nothing is decoded) into `destination`, at most
  // `capacityBytes` bytes. The source is rewound by nobody here: it is read from its position.
  MemAudioStream(IOrmixMusic* source, void* destination, int capacityBytes);
  ~MemAudioStream() override;

  void Stop() override;                 // ends decoding and waits for the worker
  void SetPaused(int paused) override;  // any non-zero value pauses; 0 resumes
  void SetVolume(float) override {}
  void SetPan(float) override {}
  void SetDepth(float) override {}
  void SetRate(float) override {}
  int Playing() override;              // 1 until decoding has ended
  int GetPosition(int mode) override;  // the source's
  void Seek(int, int) override {}
  int ThreadProc() override;

  // One decoding step (worker thread).
  virtual void Step();

  // Bytes written to the destination so far.
  int BytesWritten() const { return bytesWritten_.load(); }
  // Steps the worker has taken, waiting ones included: a paused stream's count grows by about one
  // per poll interval, not by millions.
  long StepCount() const { return steps_.load(); }

 private:
  // Sleeps until woken or a short while has passed.
  void Wait_();

  std::unique_ptr<sornel::WorkerThread> worker_;
  std::atomic<int> finished_{0};
  unsigned char* writePointer_ = nullptr;  // worker only once started
  unsigned char* end_ = nullptr;
  std::atomic<int> bytesWritten_{0};
  std::atomic<long> steps_{0};
  std::mutex waitLock_;
  std::condition_variable wake_;
};
