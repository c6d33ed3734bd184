// One thread makes every application-side call the engine allows while another mixes in a loop,
// the way the output callback does. Run under ThreadSanitizer ("tsan" label) this proves the
// lock order and the atomics; in any build it proves nothing crashes or leaks a source.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/sound.h"
#include "tests/engine/pcm_source.h"

using namespace sornel::test;

namespace {

TEST(EngineConcurrency, SettersCueAndAllocRaceFreeAgainstMixAll) {
  std::vector<int16_t> samples(40000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 977) % 60000 - 30000);
  const std::vector<uint8_t> pcm = Bytes16(samples);

  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread output([&] {
    std::vector<float> block(2 * 512);
    while (!stop.load()) {
      MixAll(block.data(), 97 + static_cast<unsigned>(blocks.load() % 400));
      blocks.fetch_add(1);
    }
  });

  std::vector<float> capture(2 * 512);
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    IOrmixChannel* channel = AllocChannel();
    PcmSource* music = PcmSource::Create(2, 16, 44100 + round, pcm, nullptr);
    music->recordRequests = false;
    IOrmixSound* sound = Ormix_CreateSound(1, 8, 22050, static_cast<int>(pcm.size()), pcm.data(), 1);
    music->Cue(channel);
    channel->SetPaused(0);
    channel->SetVolume(0.5f + round % 3);
    channel->SetPan(-1.0f + (round % 5) * 0.5f);
    channel->SetRate(round % 7 == 0 ? -0.75f : 0.5f + round % 4 * 0.3f);
    channel->SetLoopMode(round % 2);
    channel->SetLoopPoints(round, 500);
    channel->AdjustRate(round % 3 == 0 ? 0.2 : -0.1);
    channel->Seek(round * 10, 1);
    double left, right;
    channel->GetLevels(&left, &right);
    (void)channel->GetPosition(2);
    (void)channel->GetLength(1);
    (void)channel->Playing();
    sornel::SetMasterVolume(round % 2 ? 0.5 : 1.5);
    sornel::RequestCapture(capture.data(), 512);
    std::this_thread::yield();
    sound->Cue(channel);  // replaces the music, which the channel held alone
    channel->SetPaused(round % 2);
    IOrmixChannel* extra = sound->Cue(nullptr);
    extra->SetPaused(0);
    channel->Stop();
    channel->MarkDisposeWhenIdle();
    extra->Stop();
    extra->MarkDisposeWhenIdle();
  }
  // Let the output thread sweep every stopped channel.
  const long seen = blocks.load();
  while (blocks.load() < seen + 3) std::this_thread::yield();
  stop.store(true);
  output.join();

  float block[2];
  for (int sweeps = 0; sweeps < 10000 && sornel::ChannelCount() > 0; ++sweeps) MixAll(block, 1);
  EXPECT_EQ(sornel::ChannelCount(), 0);
  sornel::SetMasterVolume(1.0);
}

}  // namespace
