#pragma once
// The gain of a path, band by band, from what went in and what came out.
//
// The estimate is a transfer function taken from the same stretches of both signals (Welch's method): both are
// cut into Hann-windowed segments overlapping by half, and over the segments the cross spectrum Pxy = Σ conj(X)·Y
// and the input spectrum Pxx = Σ |X|² are summed. Each band's gain is the input-power-weighted |H|² over its bins
// (bin frequencies in [low, high)): 10 · log10(Σ |Pxy|² / Pxx / Σ Pxx). Because H = Pxy / Pxx divides out the
// input's own spectrum, a few seconds of noise give a steady figure: a pure gain g gives g in every band
// whatever the noise; a filter gives its |H|² averaged over the band.
//
// Segments are 2^k frames, the shortest with a resolution of 1.5 Hz or finer: 32,768 frames at 44.1 and 48 kHz
// (1.35 and 1.46 Hz, three bins in the 20 Hz band, 0.68 s a segment), 65,536 at 88.2 and 96 kHz. Three seconds
// at 48 kHz make 7 segments.
//
// Threads: any thread (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/bands.h"

namespace sornel::analysis {

// The segment length used at `rateHz`, as above.
std::size_t TransferSegmentFrames(double rateHz);

struct TransferEstimate {
  std::vector<ThirdOctaveBand> bands;  // ThirdOctaveBands(rateHz)
  // Per band, parallel to `bands`: the gain in dB; NaN where no input power fell into the band, -infinity where
  // nothing of the input came out.
  std::vector<double> bandGainsDb;
  // The same over every bin from the lowest band's lower edge to the highest band's upper edge.
  double broadbandGainDb = 0.0;
  std::size_t segmentFrames = 0;
  std::size_t segments = 0;  // 0 when the signals were too short: then every figure is NaN
  double resolutionHz = 0.0;
};

// The gain from `played` to `heard`, both one channel at `rateHz`, aligned (heard[i] answers played[i]) and over
// the same frames (the shorter length of the two is used). Signals shorter than one segment are measured with
// the longest power-of-two segment that fits, down to 256 frames (coarser bands at the bottom); below that there
// is no estimate.
TransferEstimate EstimateTransfer(std::span<const float> played, std::span<const float> heard, double rateHz);

// The lowest and highest band gains of an estimate, ignoring bands without input power (NaN).
struct BandGainRange {
  double minDb = 0.0;
  double maxDb = 0.0;
  std::size_t minBand = 0;  // index into the estimate's bands
  std::size_t maxBand = 0;
  bool valid = false;  // false when no band has a figure
};
BandGainRange GainRange(const TransferEstimate& estimate);

}  // namespace sornel::analysis
