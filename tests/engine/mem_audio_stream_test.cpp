// The background decoding stream: chunking, its ways of finishing, the capacity bound, pausing
// without spinning, and destruction while the worker runs.

#include "engine/mem_audio_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "tests/engine/pcm_source.h"

using namespace sornel::test;

namespace {

using namespace std::chrono_literals;

// Polls `done` for up to five seconds.
template <class Pred>
bool WaitFor(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<uint8_t> Pattern(int bytes) {
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return data;
}

struct ChunkCase {
  const char* name;
  int sourceBytes;
  int capacity;
  std::vector<int> answers;  // what each fill delivered
};

class StreamChunks : public ::testing::TestWithParam<ChunkCase> {};

// Decoding goes in 44,100-byte chunks and ends on a short chunk, on the source's end (status 0)
// even when that fill was full, or when the destination is full; nothing is written past it.
TEST_P(StreamChunks, DecodesInChunksAndFinishesByItself) {
  const ChunkCase& c = GetParam();
  const std::vector<uint8_t> pcm = Pattern(c.sourceBytes);
  int freed = 0;
  PcmSource* source = PcmSource::Create(2, 16, 44100, pcm, &freed);
  constexpr int kGuard = 64;
  std::vector<uint8_t> destination(static_cast<size_t>(c.capacity) + kGuard, 0xEE);

  auto stream = std::make_unique<MemAudioStream>(source, destination.data(), c.capacity);
  ASSERT_TRUE(WaitFor([&] { return stream->Playing() == 0; }));
  stream->Stop();  // joins an ended worker
  EXPECT_EQ(source->answers, c.answers);
  int total = 0;
  for (int n : c.answers) total += n;
  EXPECT_EQ(stream->BytesWritten(), total);
  for (int i = 0; i < total; ++i) ASSERT_EQ(destination[i], pcm[i]) << i;
  for (size_t i = static_cast<size_t>(c.capacity); i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE);
  EXPECT_EQ(stream->GetPosition(0), total);
  EXPECT_EQ(freed, 0);
  stream.reset();
  EXPECT_EQ(freed, 1);  // the stream's reference was the only one
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamChunks,
                         ::testing::Values(ChunkCase{"short_last_chunk", 100000, 200000, {44100, 44100, 11800}},
                                           ChunkCase{"exact_multiple_of_the_chunk", 88200, 200000, {44100, 44100}},
                                           ChunkCase{"capacity_bound", 100000, 50000, {44100, 5900}},
                                           ChunkCase{"capacity_is_a_chunk_multiple", 100000, 44100, {44100}},
                                           ChunkCase{"empty_source", 0, 1000, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The worker logs its start, its priority and its own end; destroying a finished stream does not
// stop it again.
TEST(Stream, WorkerEndsOnItsOwnAndSaysSo) {
  sornel::SetEngineLogSwitch(1);
  ::testing::internal::CaptureStdout();
  {
    std::vector<uint8_t> destination(100000);
    MemAudioStream stream(PcmSource::Create(2, 16, 44100, Pattern(100000)), destination.data(), 100000);
    EXPECT_TRUE(WaitFor([&] { return stream.Playing() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return stream.StepCount() >= 3; }));
    std::this_thread::sleep_for(20ms);
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  sornel::SetEngineLogSwitch(0);
  for (const char* line : {"Ormix: MemAudioStream create!\n", "Ormix: Entered ThreadProc\n",
                           "Ormix: thread priority=", "Ormix: MemAudioStream ThreadProc!\n", "Ormix: exiting thread!\n",
                           "Ormix: ~MemAudioStream\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  EXPECT_LT(log.find("exiting thread!"), log.find("~MemAudioStream"));
  EXPECT_EQ(log.find("Memory stream stopped!"), std::string::npos);
}

// An endless source that lets each fill through only when the test grants it.
class GatedSource : public IOrmixMusic {
 public:
  explicit GatedSource(int* freeCount) : freeCount_(freeCount) {
    channels = 2;
    bits = 16;
    sampleRate = 44100;
    length = 1 << 30;
    freeFunction = [](IOrmixMusic* music) {
      auto* self = static_cast<GatedSource*>(music);
      ++*self->freeCount_;
      delete self;
    };
  }
  int FillBuffer(void* buffer, int bytes) override {
    entered.fetch_add(1);
    std::unique_lock<std::mutex> guard(lock_);
    gate_.wait(guard, [&] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
    std::memset(buffer, 0x11, static_cast<size_t>(bytes));
    completed.fetch_add(1);
    return bytes;
  }
  int Seek(int, int) override { return 0; }
  void Grant(int permits) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      permits_ += permits;
    }
    gate_.notify_all();
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      open_ = true;
    }
    gate_.notify_all();
  }
  std::atomic<int> entered{0};
  std::atomic<int> completed{0};

 private:
  int* freeCount_;
  std::mutex lock_;
  std::condition_variable gate_;
  int permits_ = 0;
  bool open_ = false;
};

// While paused the worker calls no FillBuffer and waits instead of spinning; resuming goes on.
TEST(Stream, PauseStopsFillingWithoutSpinningAndResumeContinues) {
  int freed = 0;
  auto* source = new GatedSource(&freed);
  const int capacity = 44100 * 50;
  std::vector<uint8_t> destination(static_cast<size_t>(capacity));
  auto stream = std::make_unique<MemAudioStream>(source, destination.data(), capacity);

  source->Grant(1);
  ASSERT_TRUE(WaitFor([&] { return source->completed.load() == 1 && source->entered.load() == 2; }));
  stream->SetPaused(2);  // any non-zero value pauses
  source->Grant(10);     // lets the fill already under way finish
  ASSERT_TRUE(WaitFor([&] { return source->completed.load() == 2; }));
  const long stepsAtPause = stream->StepCount();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(source->entered.load(), 2);
  EXPECT_EQ(stream->Playing(), 1);
  // A spinning worker would take millions of steps in 100 ms; a waiting one a few dozen.
  EXPECT_LT(stream->StepCount() - stepsAtPause, 200);

  stream->SetPaused(0);
  ASSERT_TRUE(WaitFor([&] { return source->entered.load() >= 3; }));
  EXPECT_EQ(stream->Playing(), 1);

  // Destroying a running stream stops and joins the worker and gives the source back.
  source->Open();
  stream.reset();
  EXPECT_EQ(freed, 1);
}

TEST(Stream, StopEndsDecodingAndASecondStopOnlyJoins) {
  int freed = 0;
  auto* source = new GatedSource(&freed);
  source->Open();
  const int capacity = 44100 * 400;
  std::vector<uint8_t> destination(static_cast<size_t>(capacity));
  MemAudioStream stream(source, destination.data(), capacity);
  ASSERT_TRUE(WaitFor([&] { return source->completed.load() >= 1; }));
  stream.Stop();
  EXPECT_EQ(stream.Playing(), 0);
  const int written = stream.BytesWritten();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stream.BytesWritten(), written);
  stream.Stop();
  EXPECT_EQ(stream.Playing(), 0);
}

TEST(Stream, WithoutSourceOrRoomItIsFinishedAtOnce) {
  uint8_t destination[16] = {};
  MemAudioStream none(nullptr, destination, 16);
  EXPECT_EQ(none.Playing(), 0);
  EXPECT_EQ(none.GetPosition(0), 0);

  int freed = 0;
  {
    MemAudioStream noRoom(PcmSource::Create(2, 16, 44100, Pattern(1000), &freed), destination, 0);
    EXPECT_TRUE(WaitFor([&] { return noRoom.Playing() == 0; }));
    EXPECT_EQ(noRoom.BytesWritten(), 0);
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
