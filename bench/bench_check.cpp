// The analysis of a whole `sornel --check` run: a 4-second pass with both sides sounding and two 3-second
// one-side passes, played at 44.1 kHz and heard on a 6-channel (5.1) sink, 100 ms late, with the other channels
// silent. At 48 kHz (every pass resampled first) and, side by side, at 44.1 kHz (no resampling, bit-exactness
// compared). The command has 15 s for everything; the analysis must take a small part of it.
// audio_x = seconds of played audio analysed per CPU second (10 s of it per iteration).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/resample.h"
#include "check/pass_analysis.h"

namespace {

constexpr double kPlayedHz = 44100.0;

// Stereo pink-ish noise at about -10 dB: white noise through three one-pole low-passes, summed.
std::vector<float> PlayedNoise(std::size_t frames, sornel::check::PassSides sides) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  std::vector<float> out(2 * frames, 0.0f);
  for (int side = 0; side < 2; ++side) {
    if ((side == 0 && sides == sornel::check::PassSides::kRightOnly) ||
        (side == 1 && sides == sornel::check::PassSides::kLeftOnly))
      continue;
    double slow = 0.0, middle = 0.0, fast = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double w = white(random);
      slow = 0.99765 * slow + 0.0990460 * w;
      middle = 0.96300 * middle + 0.2965164 * w;
      fast = 0.57000 * fast + 1.0526913 * w;
      out[2 * i + static_cast<std::size_t>(side)] = static_cast<float>(0.1 * (slow + middle + fast + 0.1848 * w));
    }
  }
  return out;
}

struct Pass {
  sornel::check::PassSides sides;
  std::vector<float> played;
  std::vector<float> heard;
};

// What a 5.1 sink's monitor would deliver: the played stereo at the sink's rate on FL and FR, 100 ms late and
// with 200 ms more after it, the other four channels silent.
Pass MakePass(sornel::check::PassSides sides, double seconds, double sinkHz) {
  Pass pass{sides, PlayedNoise(static_cast<std::size_t>(seconds * kPlayedHz), sides), {}};
  const std::vector<float> atSink = sornel::analysis::Resample(pass.played, 2, kPlayedHz, sinkHz);
  const auto latency = static_cast<std::size_t>(0.1 * sinkHz);
  const std::size_t frames = latency + atSink.size() / 2 + static_cast<std::size_t>(0.2 * sinkHz);
  pass.heard.assign(6 * frames, 0.0f);
  for (std::size_t i = 0; i < atSink.size() / 2; ++i) {
    pass.heard[6 * (latency + i)] = atSink[2 * i];
    pass.heard[6 * (latency + i) + 1] = atSink[2 * i + 1];
  }
  return pass;
}

void AnalyseCheckRun(benchmark::State& state, double sinkHz) {
  const Pass passes[] = {
      MakePass(sornel::check::PassSides::kBoth, 4.0, sinkHz),
      MakePass(sornel::check::PassSides::kLeftOnly, 3.0, sinkHz),
      MakePass(sornel::check::PassSides::kRightOnly, 3.0, sinkHz),
  };
  for (auto _ : state) {
    for (const Pass& pass : passes) {
      const sornel::check::HeardCapture heard{
          {pass.heard, 6, sinkHz}, 0, 1, sornel::check::SinkSampleFormat::kSigned16};
      const sornel::check::PassAnalysis analysis =
          sornel::check::AnalysePass({pass.played, 2, kPlayedHz}, pass.sides, heard);
      if (!analysis.left.aligned && !analysis.right.aligned) state.SkipWithError("a pass was not aligned");
      benchmark::DoNotOptimize(analysis);
    }
  }
  state.counters["audio_x"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CheckAnalysisAt48k(benchmark::State& state) { AnalyseCheckRun(state, 48000.0); }
void BM_CheckAnalysisAt44k1(benchmark::State& state) { AnalyseCheckRun(state, 44100.0); }

}  // namespace

BENCHMARK(BM_CheckAnalysisAt48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckAnalysisAt44k1)->Unit(benchmark::kMillisecond);
