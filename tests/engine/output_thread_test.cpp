// What the output thread must not do, and the races between it and the application thread. An
// "output thread" here is a thread that mixes in a loop inside an OutputThreadScope, as the
// driver's callback does. Also run under ThreadSanitizer ("tsan").

#include "engine/output_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/functions.h"
#include "engine/log.h"
#include "engine/mixer.h"
#include "engine/ormix_wrappers.h"
#include "output/wav.h"
#include "streams/bank.h"
#include "tests/engine/pcm_source.h"
#include "tests/output/wav_bytes.h"
#include "tests/support/child_checks.h"

using namespace sornel::test;

namespace {

using namespace std::chrono_literals;

// Mixes 1,024-frame blocks on its own thread, marked as the output thread, until destroyed.
class OutputThread {
 public:
  OutputThread() : thread_([this] { Run(); }) {}
  ~OutputThread() {
    stop_.store(true);
    thread_.join();
  }
  std::thread::id Id() const { return thread_.get_id(); }
  long Blocks() const { return blocks_.load(); }

 private:
  void Run() {
    const sornel::OutputThreadScope marked;
    std::vector<float> block(2 * 1024);
    while (!stop_.load()) {
      MixAll(block.data(), 1024);
      blocks_.fetch_add(1);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> blocks_{0};
  std::thread thread_;
};

template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A 16-bit stereo WAV of `frames` frames of a ramp.
std::vector<uint8_t> SmallWav(int frames) {
  return WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(4 * frames)).bytes();
}

// The recording's memory goes with the last holder of its bank. When that is the mixer letting go
// of a finished channel on the output thread, the memory must be freed elsewhere.
TEST(OutputThread, ABankLetGoOfByTheMixerIsFreedOffTheOutputThread) {
  sornel::StartOrmixEngine();
  sornel::StartWavModule();
  sornel::StartEngineService();
  const std::vector<uint8_t> wav = SmallWav(3000);
  std::mutex freedLock;
  std::thread::id freedOn;
  bool freed = false;
  std::shared_ptr<TBank> bank(new TBank(wav.data(), static_cast<int32_t>(wav.size())), [&](TBank* gone) {
    delete gone;
    std::lock_guard<std::mutex> guard(freedLock);
    freedOn = std::this_thread::get_id();
    freed = true;
  });
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(bank, 0);
  ASSERT_TRUE(channel);
  bank.reset();  // the music (held by the channel wrapper) and its stream hold it now

  OutputThread output;
  ChannelResume(channel);
  // The wrapper goes while the channel plays: the mixer disposes of the channel once it has ended.
  channel.reset();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(freedLock);
    return freed;
  })) << "the bank was never freed";
  std::lock_guard<std::mutex> guard(freedLock);
  EXPECT_NE(freedOn, output.Id()) << "the output thread freed the bank";
  EXPECT_NE(freedOn, std::this_thread::get_id()) << "freed by the test thread, not the service thread";
}

// A line logged on the output thread is not written there: it waits for another thread, and then
// comes out whole, in the order the lines were made, before any line made later elsewhere.
TEST(OutputThreadDeathTest, LogLinesMadeThereAreWrittenElsewhereInOrder) {
  ExpectInChild([] {
    sornel::SetEngineLogSwitch(1);
    testing::internal::CaptureStdout();
    std::thread([] {
      const sornel::OutputThreadScope marked;
      for (int i = 0; i < 40; ++i) sornel::OrmixLog("CMEM SEEK ", i);
      sornel::OrmixLog("~WavPlayer");
    }).join();
    std::fflush(stdout);
    const std::string meanwhile = testing::internal::GetCapturedStdout();
    EXPECT_EQ(meanwhile, "") << "written on the output thread";

    testing::internal::CaptureStdout();
    sornel::OrmixLog("RtAudioDriver::Shutdown");
    const std::string log = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "Ormix: CMEM SEEK " + std::to_string(i) + "\n";
    expected += "Ormix: ~WavPlayer\nOrmix: RtAudioDriver::Shutdown\n";
    EXPECT_EQ(log, expected);
    sornel::SetEngineLogSwitch(0);
  });
}

// A source whose fill that reaches the end of its data waits there (inside the mixer's fill, so
// under the channel lock) until the test has made its call.
class SlowEndingSource : public PcmSource {
 public:
  static SlowEndingSource* Create(int frames) {
    auto* source = new SlowEndingSource;
    source->channels = 2;
    source->bits = 16;
    source->sampleRate = 44100;
    source->length = 4 * frames;
    source->seekable = 1;
    source->freeFunction = [](IOrmixMusic* music) { delete static_cast<SlowEndingSource*>(music); };
    source->recordRequests = false;
    source->pcm_.assign(static_cast<size_t>(source->length), 0x11);
    return source;
  }
  int FillBuffer(void* buffer, int bytes) override {
    const int got = PcmSource::FillBuffer(buffer, bytes);
    if (status.load() == 0 && !inLastFill.exchange(true)) {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!released.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    return got;
  }
  std::atomic<bool> inLastFill{false};
  std::atomic<bool> released{false};
};

// The mixer decides that a channel has run dry under the channel lock, and a resume takes that lock
// too: a resume made while the mixer is in the channel's last fill lands after the decision and is
// honoured (the channel asks its source again), instead of being overwritten by it.
TEST(OutputThread, AResumeMadeWhileTheLastFillRunsIsNotOverwritten) {
  SlowEndingSource* source = SlowEndingSource::Create(300);
  IOrmixChannel* channel = source->Cue(nullptr);
  OutputThread output;
  channel->SetPaused(0);
  ASSERT_TRUE(WaitFor([&] { return source->inLastFill.load(); }));
  // Counted while the last fill waits: once it is released, the honoured resume may ask again at once.
  const int fillsAfterResume = source->fillCalls.load();
  std::thread release([source] {
    std::this_thread::sleep_for(50ms);
    source->released.store(true);
  });
  channel->SetPaused(0);  // the application resumes as the source ends
  release.join();
  const long blocks = output.Blocks();
  ASSERT_TRUE(WaitFor([&] { return output.Blocks() > blocks + 3; }));
  EXPECT_GT(source->fillCalls.load(), fillsAfterResume) << "the resume was overwritten: the channel never asked again";
  channel->Stop();
  channel->MarkDisposeWhenIdle();
  ASSERT_TRUE(WaitFor([] { return sornel::ChannelCount() == 0; }));
}

// A music that plays on a mixer channel and is decoded into memory at the same time: both read
// the one source, under its own lock, so neither sees the other's half-moved position.
TEST(OutputThread, DecodingAMusicThatPlaysReadsItUnderTheSourcesLock) {
  sornel::StartOrmixEngine();
  sornel::StartWavModule();
  const std::vector<uint8_t> wav = SmallWav(200000);
  auto bank = std::make_shared<TBank>(wav.data(), static_cast<int32_t>(wav.size()));
  std::shared_ptr<TMusic> music = OpenMusicSource(bank);
  ASSERT_TRUE(music);
  std::shared_ptr<TOrmixChannel> playing = PrepareMusicChannel(music, 1);
  ASSERT_TRUE(playing);
  OutputThread output;
  ChannelResume(playing);
  ASSERT_TRUE(WaitFor([&] { return output.Blocks() > 3; }));

  std::vector<uint8_t> destination(4 * 200000);
  std::shared_ptr<TOrmixChannel> decoding =
      DecodeMusicToMemory(music, destination.data(), static_cast<int>(destination.size()));
  ASSERT_TRUE(decoding);
  EXPECT_TRUE(WaitFor([&] { return decoding->Playing() == 0; })) << "the decoding never finished";
  decoding.reset();
  ChannelStop(playing);
  playing.reset();
  ASSERT_TRUE(WaitFor([] { return sornel::ChannelCount() == 0; }));
}

}  // namespace
