#pragma once
// What the analysis's tests and benchmarks make their rooms of, in code: pink noise, a peaking filter, a path's
// impulse response applied (tests/support/room_impulse.h makes a room's, and its steady state), and a whole
// measurement's two recordings: each speaker's turn on the monitor, and a microphone, on a clock of its own if asked,
// hearing every speaker through its path over the room's noise.
//
// Threads: test thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measure/room_analysis.h"
#include "speakers/sink_layout.h"
#include "tests/support/room_impulse.h"

namespace sornel::test {

// A peaking filter (the Audio EQ Cookbook's) at `rateHz`, applied in place.
void Peaking(std::vector<float>& x, double rateHz, double hz, double q, double gainDb);

// `signal` convolved with `impulse` (both at one rate), as long as `signal`.
std::vector<float> Convolve(std::span<const float> signal, std::span<const float> impulse);

// What the microphone hears of one speaker: a gain, a delay and, optionally, an impulse response or a peak.
struct Path {
  std::string name;
  double gain = 1.0;
  double delaySeconds = 0.0;     // rounded to a frame of the sink's rate
  std::vector<float> impulse;    // at the sink's rate; empty: none
  std::optional<double> peakHz;  // a +6 dB peaking filter, Q 4
};

struct Conditions {
  double sinkRateHz = 48000.0;
  double micRateHz = 48000.0;
  double ppm = 0.0;  // the microphone's clock against the output's
  double turnSeconds = 2.5;
  std::optional<double> noiseDbfs = {};  // the room's pink noise at the microphone, its RMS in dB re full scale
  uint32_t seed = 2000;                  // of what the turns play (seed, seed + 1, ...) and of the noise
};

inline constexpr double kRigQuietSeconds = 2.0;

struct Rig {
  std::vector<float> monitor;
  std::vector<float> mic;
  speakers::SinkLayout layout;
  std::vector<speakers::Speaker> order;
  Conditions conditions;

  // The recordings as the measurement takes them, the quiet pass in the first kRigQuietSeconds.
  measure::RoomRecording Recording() const;
};

// The room's sound at the sink's rate, heard by a microphone whose clock runs `ppm` fast at its own rate: the sum
// resampled to micRate · (1 + ppm), which the microphone's recording holds as frames of micRate.
Rig Build(const std::vector<Path>& paths, const Conditions& conditions);

}  // namespace sornel::test
