#pragma once
// How the measurements see a signal: interleaved float frames at full scale ±1.0, with their rate and
// channel count. A 16-bit sample s reads as s / 32768.
//
// Threads: any thread (no state).

#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace sornel::analysis {

// Borrows the samples; the owner keeps them alive while the view is used.
struct SignalView {
  std::span<const float> samples;  // interleaved, `channels` samples a frame (a trailing partial frame is ignored)
  int channels = 1;
  double rateHz = 0.0;

  std::size_t Frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

inline constexpr std::size_t kToTheEnd = std::numeric_limits<std::size_t>::max();

// One channel of `signal`, frames [firstFrame, firstFrame + frames) as far as the signal reaches.
// Throws std::out_of_range when `channel` is not one of the signal's.
std::vector<float> ChannelSamples(const SignalView& signal, int channel, std::size_t firstFrame = 0,
                                  std::size_t frames = kToTheEnd);

// The frames [first, end) of `samples` from its first sample that is not exactly 0 to its last: where a channel that
// is digital silence outside one turn sounds. first == end when it is silent throughout.
std::pair<std::size_t, std::size_t> SoundingSpan(std::span<const float> samples);

}  // namespace sornel::analysis
