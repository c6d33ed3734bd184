#pragma once
// Two recordings made on clocks of their own: a measurement microphone has a crystal of its own, and the output
// another, some tens of ppm apart (a few hundred at worst), and the two may run at different nominal rates. Over a
// measurement the microphone's recording slides against the output's by that much: 100 ppm over 30 s is 3 ms, and
// over a 4 s stretch 0.4 ms, which smears a path's phase from a few kilohertz up and moves each delay by where in the
// measurement it was taken.
//
// The drift is measured from the measurement itself: where stretches of what was played are found in what was heard
// (analysis/alignment.h, to a fraction of a frame), in groups whose members share an offset of their own (the
// stretches of one speaker's turn, which share that speaker's delay). Within a group only the clocks move the lag,
// so the slope of lag against time, pooled over the groups, is the ratio of the clocks, whatever each group's own
// offset. Then the heard recording is resampled onto the played one's clock (ChangeClock), after which the two
// run as on one clock.
//
// Threads: any (pure functions).

#include <cstddef>
#include <span>
#include <vector>

namespace sornel::analysis {

// Where a stretch of what was played was found in what was heard: the stretch's first frame in the played
// recording and the frame of the heard recording that answers it, to a fraction of a frame.
struct LagPoint {
  double playedFrame = 0.0;
  double heardFrame = 0.0;
  int group = 0;  // points of one group share an offset (a speaker's delay); groups of one point count for nothing
};

struct ClockFit {
  bool valid = false;  // at least one group had two points far enough apart
  // Heard frames per played frame, and the heard clock against the played one in parts per million: the ratio
  // over the nominal one (the heard rate over the played rate), less one. Positive: the heard clock runs fast.
  double heardPerPlayed = 1.0;
  double ppm = 0.0;
  std::size_t points = 0;  // the points the fit was made from
  // The largest distance of a point from its group's line, in heard frames: what a point found wrongly shows.
  double worstResidualFrames = 0.0;
};

// The common slope of `points`, each group with an offset of its own, by least squares; `nominalHeardPerPlayed` is
// the heard rate over the played rate. A point far from its group's line (a stretch found at a wrong lag) is left
// out and the fit made again without it.
ClockFit FitClock(std::span<const LagPoint> points, double nominalHeardPerPlayed);

// `heard` (one channel at `rateHz`, recorded on a clock `ppm` parts per million fast against the other recording's)
// on the other recording's clock, still at `rateHz`: output frame n is input frame n · (1 + ppm · 1e-6). libsoxr at
// its very high quality, linear phase, with a passband to 99 % of the Nyquist frequency, since input and output are
// at one nominal rate and a narrower passband would take the top third octave's upper part off what was heard and
// not off what was played. At 0 ppm the input comes back unchanged.
std::vector<float> ChangeClock(std::span<const float> heard, double rateHz, double ppm);

}  // namespace sornel::analysis
