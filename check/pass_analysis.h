#pragma once
// One pass of the check put together: what was played against what the sink's monitor heard, side by side.
//
// A pass plays the reference recording from frame 0 with both sides sounding, or one side with the other at
// exactly 0, and records the default sink's monitor at the sink's own rate, channel count and channel map. The
// analysis brings what was played to the heard rate (analysis/resample.h), finds where each sounding side starts
// in its heard channel (analysis/alignment.h) and, from there on, measures: the level against the played span's own,
// bit-exactness (at equal rates only), the gain in every third-octave band and broadband (analysis/transfer.h), and
// continuity (check/continuity.h); and the level of every channel that should have stayed silent. It decides
// nothing and prints nothing: the command turns the figures into a report and a verdict.
//
// A fractional delay. The alignment is a whole frame, so a path whose delay has a fraction of a frame (a
// resampler's) is measured up to half a frame off. Levels are taken over the aligned stretch and do not depend
// on where within a frame it starts. Band gains do not either: a delay turns the phase of H = Pxy / Pxx, and
// |H|² is what is reported; what remains is each Hann-windowed segment seeing half a frame more of one signal
// than of the other at its tapered ends, which the tests hold below 0.01 dB (measured: below 0.001 dB).
// Continuity follows the delay to a fraction of a frame and counts no jump for it. Bit-exactness is only asked
// of paths at equal rates; one that delays by a fraction of a frame is not exact anyway, and says so.
//
// Cost: about 0.1 s of CPU for a whole check run, a 4-second stereo pass and two 3-second passes of a 6-channel
// capture at 48 kHz: the audio analysed a hundred times faster than it plays (bench/bench_check.cpp).
//
// Threads: any thread (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <optional>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/level.h"
#include "analysis/signal.h"
#include "analysis/transfer.h"
#include "check/bit_exact.h"
#include "check/continuity.h"

namespace sornel::check {

enum class PassSides {
  kBoth,
  kLeftOnly,   // the right side was exactly 0 in what was played
  kRightOnly,  // the left side was exactly 0
};

// What the monitor recorded, and where the sink's front-left and front-right channels are in its frames.
struct HeardCapture {
  analysis::SignalView signal;  // at the sink's rate, with the sink's channels
  int frontLeftChannel = 0;
  int frontRightChannel = 1;
  // The sink's sample format, when it is one whose storing rule is known (check/bit_exact.h); without it
  // bit-exactness is not asked.
  std::optional<SinkSampleFormat> sampleFormat;
};

struct PassOptions {
  double maxLatencySeconds = 2.0;  // the played signal is looked for from heard frame 0 to this far in
  double alignmentSeconds = 1.0;   // how much of the start of what was played is looked for
  ContinuityOptions continuity;
};

// The figures of one side (left: played left against heard front-left; right likewise).
struct SideAnalysis {
  bool meantToSound = false;  // false: nothing below is measured, and the side's channel is among the leaks
  int heardChannel = 0;
  analysis::Alignment alignment;
  bool aligned = false;            // alignment.peak >= kMinAlignedPeak; false: the figures below are not measured
  std::size_t measuredFrames = 0;  // heard frames measured from the lag on (the played span, or what the capture
                                   // holds of it)
  double levelDb = 0.0;            // of those heard frames
  double expectedLevelDb = 0.0;    // of the played frames they answer, at the played rate
  double levelDifferenceDb = 0.0;  // levelDb - expectedLevelDb
  // Empty: not applicable (the rates differ, or the sink's sample format is not known).
  std::optional<BitExactComparison> bitExact;
  analysis::TransferEstimate transfer;  // played (at the heard rate) to heard, over the measured frames
  analysis::BandGainRange bandGainRange;
  Continuity continuity;  // over the whole played span, against the capture from the lag on
};

struct PassAnalysis {
  PassSides sides = PassSides::kBoth;
  double heardRateHz = 0.0;
  SideAnalysis left;
  SideAnalysis right;
  // Every channel but the sounding sides' (for a left-only pass on a 5.1 sink: all but front-left), over the
  // frames measured on the first aligned side, or over the whole capture when no side was aligned.
  std::vector<analysis::ChannelLeak> leaks;
};

// Analyses one pass. `played` is what the engine sent: stereo (left, right) floats, the whole span played,
// starting at recording frame 0; at a one-side pass its other side is 0. Throws std::invalid_argument when
// `played` is not stereo, a rate is not positive, or the front channels are not two different channels of the
// capture.
PassAnalysis AnalysePass(const analysis::SignalView& played, PassSides sides, const HeardCapture& heard,
                         const PassOptions& options = {});

}  // namespace sornel::check
