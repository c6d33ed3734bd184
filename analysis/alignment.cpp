#include "analysis/alignment.h"

#include <algorithm>
#include <vector>

#include "analysis/fft.h"

namespace sornel::analysis {

Alignment FindLag(std::span<const float> played, std::span<const float> heard, std::size_t firstLagFrames,
                  std::size_t lastLagFrames) {
  Alignment best{firstLagFrames, 0.0};
  if (played.empty() || firstLagFrames > lastLagFrames || heard.size() < played.size()) return best;
  const std::size_t lastFitting = std::min(lastLagFrames, heard.size() - played.size());
  if (firstLagFrames > lastFitting) return best;

  const std::span<const float> searched = heard.subspan(firstLagFrames, lastFitting - firstLagFrames + played.size());
  Correlator correlator(searched.size());
  std::vector<double> r;
  correlator.Correlate(played, searched, r);
  const auto peak = std::max_element(r.begin(), r.end());
  if (peak == r.end() || *peak <= 0.0) return best;
  best.lagFrames = firstLagFrames + static_cast<std::size_t>(peak - r.begin());
  best.peak = *peak;
  best.lagFraction = ParabolicOffset(r, static_cast<std::size_t>(peak - r.begin()));
  return best;
}

}  // namespace sornel::analysis
