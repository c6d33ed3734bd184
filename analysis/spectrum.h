#pragma once
// How a signal's power is spread over frequency (Welch's method, as analysis/transfer.h takes its spectra): Hann
// segments overlapping by half, of the transfer estimate's length, each bin's power averaged over the segments.
// The bins are scaled so that they sum to the signal's mean square: a level in dB re full scale is
// 10 · log10 of a sum of bins, and a weighting or a microphone's calibration is a factor per bin.
//
// Threads: any thread (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <span>
#include <vector>

namespace sornel::analysis {

struct PowerSpectrum {
  double resolutionHz = 0.0;       // bin k lies at k · resolutionHz
  std::vector<double> meanSquare;  // per bin, from 0 Hz to the Nyquist frequency; empty when too short
  std::size_t segments = 0;

  double FrequencyOf(std::size_t bin) const { return static_cast<double>(bin) * resolutionHz; }
  // The sum of the bins in [lowHz, highHz).
  double Power(double lowHz, double highHz) const;
};

// The spectrum of `signal` (one channel at `rateHz`), in segments of `segmentFrames` (a power of two; 0: the
// transfer estimate's length, TransferSegmentFrames). Signals shorter than a segment are measured with the longest
// power-of-two segment that fits, down to 256 frames; below that the spectrum is empty.
PowerSpectrum EstimatePowerSpectrum(std::span<const float> signal, double rateHz, std::size_t segmentFrames = 0);

}  // namespace sornel::analysis
