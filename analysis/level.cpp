#include "analysis/level.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sornel::analysis {

double RmsDb(std::span<const float> samples) {
  double sum = 0.0;
  for (const float x : samples) sum += static_cast<double>(x) * x;
  if (sum == 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sum / static_cast<double>(samples.size()));
}

std::vector<ChannelLeak> LeakLevels(const SignalView& heard, std::span<const int> soundingChannels,
                                    std::size_t firstFrame, std::size_t frames) {
  std::vector<ChannelLeak> leaks;
  for (int c = 0; c < heard.channels; ++c) {
    if (std::find(soundingChannels.begin(), soundingChannels.end(), c) != soundingChannels.end()) continue;
    leaks.push_back({c, RmsDb(ChannelSamples(heard, c, firstFrame, frames))});
  }
  return leaks;
}

}  // namespace sornel::analysis
