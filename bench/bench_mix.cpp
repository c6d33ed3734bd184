// MixAll in 1,024-frame blocks over one channel playing the embedded recording (16-bit stereo
// 44,100 Hz, 10,555,674 frames), loaded as the application loads it: the zip entry into a bank, the
// bank through PrepareMusicChannel to the WAV decoder. At rate 1 and at rate 0.9, looping.
// realtime_x = seconds of audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/channel.h"
#include "engine/functions.h"
#include "engine/mixer.h"
#include "engine/ormix_wrappers.h"
#include "output/wav.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/zip_stream.h"

namespace {

constexpr unsigned kBlockFrames = 1024;

// The recording's bytes, inflated once.
const std::shared_ptr<TBank>& Recording() {
  static const std::shared_ptr<TBank> bank = [] {
    sornel::RegisterEmbeddedRecording();
    sornel::StartOrmixEngine();
    sornel::StartWavModule();
    sornel::StartZipStreamModule();
    return TBank::Load("zip::incbin::perfect.zip//perfect.wav");
  }();
  return bank;
}

void MixOneChannel(benchmark::State& state, float rate) {
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(Recording(), 1);
  if (!channel) {
    state.SkipWithError("the embedded recording did not load");
    return;
  }
  channel->SetRate(rate);
  ChannelResume(channel);
  std::vector<float> block(kBlockFrames * 2);

  for (auto _ : state) {
    MixAll(block.data(), kBlockFrames);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  // kIsRate divides by the benchmark's CPU time.
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlockFrames / 44100.0, benchmark::Counter::kIsRate);

  channel->Stop();
  channel.reset();          // marks the native channel dispose-when-idle
  MixAll(block.data(), 1);  // disposes it, which gives the source back
}

void BM_MixAllRate1(benchmark::State& state) { MixOneChannel(state, 1.0f); }
void BM_MixAllRate09(benchmark::State& state) { MixOneChannel(state, 0.9f); }

BENCHMARK(BM_MixAllRate1);
BENCHMARK(BM_MixAllRate09);

}  // namespace
