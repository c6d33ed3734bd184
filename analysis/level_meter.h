#pragma once
// A sound level meter on a microphone's samples, as one set to C weighting and "slow" reads: the C-weighted power,
// averaged with a time constant of one second (IEC 61672's S), in dB re the microphone's full scale with its
// calibration taken off. The power of each block of kBlockFrames (overlapping by half) is taken from its
// spectrum (analysis/spectrum.h), so the weighting and the calibration are exact per frequency, and the blocks are
// averaged exponentially: a step in level is followed as a meter's needle follows it, 63 % of the way after one
// second, 86 % after two.
//
// Threads: one thread per meter.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/mic_calibration.h"
#include "analysis/weighted_bins.h"
#include "analysis/weighting.h"

namespace sornel::analysis {

class LevelMeter {
 public:
  static constexpr std::size_t kBlockFrames = 8192;
  static constexpr double kSlowSeconds = 1.0;

  // A meter for samples at `rateHz` (one channel), with `calibration` taken off (none: null).
  LevelMeter(double rateHz, const MicCalibration* calibration, Weighting weighting = Weighting::kC);

  // Takes the next samples.
  void Feed(std::span<const float> samples);

  // The reading in dB re full scale; nothing before the first block.
  std::optional<double> LevelDb() const;

 private:
  double rateHz_;
  WeightedBins bins_;           // per bin of a block's spectrum, its weighting with the calibration taken off
  std::vector<float> pending_;  // the samples of the block being filled, the overlap included
  std::optional<double> power_;
};

}  // namespace sornel::analysis
