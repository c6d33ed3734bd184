#pragma once
// Where the played signal starts in what was heard.
//
// Threads: any thread (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <span>

namespace sornel::analysis {

struct Alignment {
  std::size_t lagFrames = 0;  // index in `heard` of played frame 0
  // Normalised cross-correlation at that lag: 1 when the heard stretch is the played one times a positive gain,
  // lower as the path filters or adds noise, near 0 when `played` is not in `heard`, 0 when either is silent.
  double peak = 0.0;
  // Where between its neighbouring lags the correlation peaks, in [-0.5, 0.5] frames (a parabola through the
  // peak and its neighbours): lagFrames + lagFraction is the lag to a fraction of a frame.
  double lagFraction = 0.0;
};

// Below this peak, `played` was not found in `heard`. Pink noise reaching 20 kHz peaks at 0.999 and more through
// a transparent path or a gain, and at 0.97 with half a frame of delay left over (a resampler's); a second of
// unrelated pink noise peaks around 0.1 over a 2-second search (0.14 at most in 20 tries).
inline constexpr double kMinAlignedPeak = 0.5;

// Finds the lag in [firstLagFrames, lastLagFrames] at which `played` (one channel) best matches `heard` (one
// channel at the same rate), by FFT cross-correlation normalised by both stretches' energies, so the heard gain
// does not matter. Only lags at which the whole of `played` lies inside `heard` are searched: pass as `played`
// the first second or so of what was played rather than all of it when the capture may end early. Without any
// such lag, the result is lag `firstLagFrames`, peak 0.
//
// The lag is a whole frame, and lagFraction where between it and its neighbours the correlation peaks: a path whose
// delay has a fraction (a resampler's) is aligned to within half a frame by the whole lag alone.
Alignment FindLag(std::span<const float> played, std::span<const float> heard, std::size_t firstLagFrames,
                  std::size_t lastLagFrames);

}  // namespace sornel::analysis
