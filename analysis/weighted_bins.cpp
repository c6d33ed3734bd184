#include "analysis/weighted_bins.h"

#include <cmath>

namespace sornel::analysis {

double WeightedBins::Power(const PowerSpectrum& spectrum) {
  if (spectrum.meanSquare.size() != factors_.size() || spectrum.resolutionHz != resolutionHz_) {
    resolutionHz_ = spectrum.resolutionHz;
    factors_.assign(spectrum.meanSquare.size(), 0.0);
    for (std::size_t k = 1; k < factors_.size(); ++k) {
      const double hz = spectrum.FrequencyOf(k);
      if (hz < kLowestLevelHz || hz > kHighestLevelHz) continue;
      double db = WeightingDb(weighting_, hz);
      if (calibration_) db -= calibration_->DbAt(hz);
      factors_[k] = std::pow(10.0, db / 10.0);
    }
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < factors_.size(); ++k) sum += spectrum.meanSquare[k] * factors_[k];
  return sum;
}

}  // namespace sornel::analysis
