#include "engine/mem_audio_stream.h"

#include <algorithm>
#include <chrono>

#include "engine/log.h"
#include "engine/music.h"
#include "engine/worker_thread.h"

namespace {
// How long a waiting worker sleeps before looking at the source's status again: the status can be
// changed by whoever else holds the source, without telling the stream.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
}  // namespace

MemAudioStream::MemAudioStream(IOrmixMusic* music, void* destination, int capacityBytes) {
  sornel::OrmixLog("MemAudioStream create!");
  source = music;
  writePointer_ = static_cast<unsigned char*>(destination);
  end_ = writePointer_ && capacityBytes > 0 ? writePointer_ + capacityBytes : writePointer_;
  if (!source) {
    finished_.store(1);
    return;
  }
  source->Retain();
  channels.store(source->GetChannels());
  bits.store(source->GetBits());
  sampleRate.store(source->GetSampleRate());
  // Decoding to memory never loops.
  source->SetLoopMode(0);
  source->SetStatus(1);

  worker_ = std::make_unique<sornel::WorkerThread>();
  if (!worker_->Start(&sornel::ChannelThreadEntry, this)) {
    finished_.store(1);
    return;
  }
  SetPaused(0);
}

MemAudioStream::~MemAudioStream() {
  sornel::OrmixLog("~MemAudioStream");
  if (finished_.load() == 0) Stop();
  worker_.reset();  // joins a worker that ended on its own
  // IOrmixChannel's destructor then releases the source.
}

void MemAudioStream::Stop() {
  finished_.store(1);
  { std::lock_guard<std::mutex> guard(waitLock_); }
  wake_.notify_all();
  if (worker_) worker_->Join();
  sornel::OrmixLog("Memory stream stopped!");
}

void MemAudioStream::SetPaused(int paused) {
  if (paused != 0) {
    playing.store(0);
  } else {
    playing.store(1);
    if (source) source->SetStatus(1);
    { std::lock_guard<std::mutex> guard(waitLock_); }
    wake_.notify_all();
  }
}

int MemAudioStream::Playing() { return finished_.load() == 0 ? 1 : 0; }

int MemAudioStream::GetPosition(int mode) { return source ? source->GetPosition(mode) : 0; }

int MemAudioStream::ThreadProc() {
  sornel::OrmixLog("thread priority=", sornel::WorkerThread::SetCurrentThreadPriority(1));
  sornel::OrmixLog("MemAudioStream ThreadProc!");
  while (finished_.load() == 0) Step();
  sornel::OrmixLog("exiting thread!");
  return 0;
}

void MemAudioStream::Wait_() {
  std::unique_lock<std::mutex> guard(waitLock_);
  wake_.wait_for(guard, kPollInterval);
}

void MemAudioStream::Step() {
  steps_.fetch_add(1, std::memory_order_relaxed);
  if (playing.load() == 0 || source->GetStatus() == 0) {
    Wait_();
    return;
  }
  const long room = end_ - writePointer_;
  if (room <= 0) {
    finished_.store(1);
    return;
  }
  const int request = static_cast<int>(std::min<long>(kChunkBytes, room));
  int got;
  {
    std::lock_guard<std::mutex> guard(lock);
    got = source->LockedFillBuffer(writePointer_, request);
  }
  got = std::clamp(got, 0, request);  // a source may not claim more than it was given room for
  writePointer_ += got;
  bytesWritten_.fetch_add(got);
  // A short chunk, a source that says it has ended, or a full destination all end decoding.
  if (got < kChunkBytes || source->GetStatus() == 0 || writePointer_ == end_) finished_.store(1);
}
