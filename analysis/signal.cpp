#include "analysis/signal.h"

#include <algorithm>
#include <stdexcept>

namespace sornel::analysis {

std::vector<float> ChannelSamples(const SignalView& signal, int channel, std::size_t firstFrame, std::size_t frames) {
  if (channel < 0 || channel >= signal.channels) throw std::out_of_range("ChannelSamples: no such channel");
  const std::size_t total = signal.Frames();
  const std::size_t first = std::min(firstFrame, total);
  const std::size_t count = std::min(frames, total - first);
  const auto stride = static_cast<std::size_t>(signal.channels);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = signal.samples[(first + i) * stride + channel];
  return out;
}

std::pair<std::size_t, std::size_t> SoundingSpan(std::span<const float> samples) {
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0f) ++first;
  std::size_t end = samples.size();
  while (end > first && samples[end - 1] == 0.0f) --end;
  return {first, end};
}

}  // namespace sornel::analysis
