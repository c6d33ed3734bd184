#pragma once
// When a path's first sound arrives: the direct sound of a speaker, not the loudest of what follows it.
//
// In a room the microphone hears each speaker first straight, then by its reflections and the room's decay; one
// reflection may be louder than the direct sound (a speaker turned away, an open wall beside it), and then the peak
// of a cross-correlation (analysis/alignment.h) lies on the reflection, milliseconds late. Here the path's impulse
// response is estimated from what was played and what was heard (H = Pxy / Pxx over Hann segments, so the noise's
// own colour is divided out), and the first arrival is the earliest peak of it that reaches half the largest one in
// the kEarliestBeforeSeconds before that largest one.
//
// Threads: any (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <span>

namespace sornel::analysis {

// How far before the largest peak of the impulse response a first arrival is looked for: the reflections of a room
// that come later than the direct sound but louder come within a few metres of it.
inline constexpr double kEarliestBeforeSeconds = 0.02;
// A peak this large against the largest counts as an arrival.
inline constexpr double kArrivalShare = 0.5;

struct Arrival {
  bool found = false;  // false: the path's response shows no peak (nothing of what was played was heard)
  // The heard frame that answers played frame 0 along the first arrival, to a fraction of a frame.
  double lagFrames = 0.0;
  // The same for the largest peak (the loudest arrival), for comparison.
  double loudestLagFrames = 0.0;
};

// The first arrival of `played` in `heard` (both one channel at `rateHz`, on one clock), given `nearLagFrames`,
// where the played signal's frame 0 lies in `heard` near the loudest arrival (as analysis/alignment.h finds it,
// within a few milliseconds). `played` should hold a second or more.
Arrival FindFirstArrival(std::span<const float> played, std::span<const float> heard, std::size_t nearLagFrames,
                         double rateHz);

}  // namespace sornel::analysis
