// MixAll in 1,024-frame blocks over one channel playing 16-bit stereo 44,100 Hz noise from memory,
// as long as the embedded recording (10,555,674 frames), at rate 1 and at rate 0.9.
// realtime_x = seconds of audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/sound.h"

namespace {

constexpr int kRecordingFrames = 10555674;
constexpr unsigned kBlockFrames = 1024;

const std::vector<int16_t>& Noise() {
  static const std::vector<int16_t> noise = [] {
    std::vector<int16_t> samples(static_cast<size_t>(kRecordingFrames) * 2);
    uint32_t state = 0x12345678u;
    for (int16_t& s : samples) {
      state = state * 1664525u + 1013904223u;  // any white noise will do for timing
      s = static_cast<int16_t>(state >> 16);
    }
    return samples;
  }();
  return noise;
}

void MixOneChannel(benchmark::State& state, float rate) {
  const std::vector<int16_t>& noise = Noise();
  IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, static_cast<int>(noise.size() * 2), noise.data(), 1);
  IOrmixChannel* channel = sound->Cue(nullptr);
  channel->SetLoopMode(1);
  channel->SetRate(rate);
  channel->SetPaused(0);
  std::vector<float> block(kBlockFrames * 2);

  for (auto _ : state) {
    MixAll(block.data(), kBlockFrames);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  // kIsRate divides by the benchmark's CPU time.
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockFrames / 44100.0, benchmark::Counter::kIsRate);

  channel->Stop();
  channel->MarkDisposeWhenIdle();
  MixAll(block.data(), 1);  // disposes the channel, which gives the sound back
}

void BM_MixAllRate1(benchmark::State& state) { MixOneChannel(state, 1.0f); }
void BM_MixAllRate09(benchmark::State& state) { MixOneChannel(state, 0.9f); }

BENCHMARK(BM_MixAllRate1);
BENCHMARK(BM_MixAllRate09);

}  // namespace
