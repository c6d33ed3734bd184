// The analysis of a whole `sornel --measure` of a 5.1 sink at the default dwell, as the command has it once the
// last speaker has played: a 6-channel monitor and a microphone at 48 kHz, 2 s quiet, then six turns of 4 s, each
// speaker heard through its own gain and delay. The command allows the analysis a second on this machine.
// audio_x = seconds of the measurement analysed per CPU second (26 s of it per iteration).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "measure/room_analysis.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kQuietSeconds = 2.0;
constexpr double kTurnSeconds = 4.0;

struct Measurement {
  std::vector<float> monitor;
  std::vector<float> mic;
  sornel::measure::RoomRecording recording;
};

const Measurement& FiveOne() {
  static const Measurement m = [] {
    Measurement made;
    const char* names[] = {"FL", "FR", "RL", "RR", "FC", "LFE"};
    for (const char* name : names) made.recording.monitorLayout.slots.push_back(sornel::speakers::SpeakerNamed(name));
    made.recording.order = made.recording.monitorLayout.InTurn();
    const auto quiet = static_cast<std::size_t>(kQuietSeconds * kRate);
    const auto turn = static_cast<std::size_t>(kTurnSeconds * kRate);
    const std::size_t frames = quiet + 6 * turn + static_cast<std::size_t>(0.5 * kRate);
    made.monitor.assign(frames * 6, 0.0f);
    made.mic.assign(frames, 0.0f);
    std::mt19937 random(5);
    std::normal_distribution<double> white(0.0, 0.1);
    for (std::size_t t = 0; t < 6; ++t) {
      const int slot = *made.recording.monitorLayout.SlotOf(made.recording.order[t]);
      double slow = 0.0, fast = 0.0;
      for (std::size_t i = 0; i < turn; ++i) {
        const double w = white(random);
        slow = 0.997 * slow + 0.06 * w;
        fast = 0.6 * fast + 0.8 * w;
        const float x = static_cast<float>(slow + fast);
        const std::size_t at = quiet + t * turn + i;
        made.monitor[at * 6 + static_cast<std::size_t>(slot)] = x;
        const std::size_t delay = 20 * t;
        if (at + delay < frames) made.mic[at + delay] += 0.5f * x;
      }
    }
    made.recording.monitor = {made.monitor, 6, kRate};
    made.recording.mic = {made.mic, 1, kRate};
    made.recording.quietFirst = static_cast<std::size_t>(0.2 * kRate);
    made.recording.quietFrames = static_cast<std::size_t>(1.6 * kRate);
    return made;
  }();
  return m;
}

void BM_AnalyseFiveOneMeasurement(benchmark::State& state) {
  const Measurement& m = FiveOne();
  for (auto _ : state) {
    const sornel::measure::RoomAnalysis analysis = sornel::measure::AnalyseRoom(m.recording, {});
    benchmark::DoNotOptimize(analysis.measurement.speakers.data());
  }
  state.counters["audio_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (kQuietSeconds + 6 * kTurnSeconds), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AnalyseFiveOneMeasurement)->Unit(benchmark::kMillisecond);

}  // namespace
