#pragma once
// A sound level meter's reading from a power spectrum (analysis/spectrum.h): per bin a weighting (analysis/
// weighting.h) with a microphone's calibration taken off (analysis/mic_calibration.h), summed over IEC 61672's range
// of 10 Hz to 20 kHz. The factors are worked out once per geometry of spectrum (its resolution and bins) and kept,
// since every spectrum of a measurement or of a meter has the same.
//
// Threads: one thread per object.

#include <vector>

#include "analysis/mic_calibration.h"
#include "analysis/spectrum.h"
#include "analysis/weighting.h"

namespace sornel::analysis {

// The range a weighted level sums over.
inline constexpr double kLowestLevelHz = 10.0;
inline constexpr double kHighestLevelHz = 20000.0;

class WeightedBins {
 public:
  // `calibration` may be null (nothing to take off); it must outlive the object.
  WeightedBins(Weighting weighting, const MicCalibration* calibration)
      : weighting_(weighting), calibration_(calibration) {}

  // The weighted mean square of `spectrum`.
  double Power(const PowerSpectrum& spectrum);

 private:
  Weighting weighting_;
  const MicCalibration* calibration_;
  double resolutionHz_ = 0.0;
  std::vector<double> factors_;
};

}  // namespace sornel::analysis
