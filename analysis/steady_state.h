#pragma once
// The steady-state response of a path that rings: the power it passes while pink noise plays into it, its
// reverberation included, as a real-time analyser shows it. A room keeps sounding for a good part of a second after
// a sound (its low modes longer), and a transfer estimate over segments shorter than that counts the part of the
// response that outlasts a segment as noise, and misses the bass by dB.
//
// So the path's transfer H = Pxy / Pxx (Welch's method, Hann segments overlapping by half, taken from the same
// stretches of what went in and what came out, on one clock) is taken over segments longer than a room's decay
// (SteadyStateSegmentFrames, over a second), where the whole of its response lies within a segment; its power
// |H|² is then averaged bin by bin over each stretch of frequency with pink noise's weight (1 / f): the steady
// state, the energy of the whole response in the band, and not the random spectrum of the few seconds of noise
// that happened to play (a band's sum of heard power over sent power would weigh the bins by it, and wander by up to
// 1.5 dB in a band with a mode or a deep dip). The room's own noise, uncorrelated with what was played, averages
// out of Pxy. Each segment being long, a stretch of under three segments is measured with shorter ones (down to
// a quarter of the length), so that the average still holds three.
//
// Threads: any (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/mic_calibration.h"
#include "analysis/spectrum.h"

namespace sornel::analysis {

// The segment length for a stretch long enough: the shortest power of two of at least 1.25 s (65,536 frames at
// 44.1 and 48 kHz: 0.67 and 0.73 Hz a bin; 131,072 at 88.2 and 96 kHz).
std::size_t SteadyStateSegmentFrames(double rateHz);

// A path measured bin by bin.
struct PathResponse {
  double resolutionHz = 0.0;  // bin k lies at k · resolutionHz
  std::size_t segmentFrames = 0;
  std::size_t segments = 0;       // 0: the stretch was too short, and nothing is measured
  std::vector<double> powerGain;  // |H|² per bin, the microphone's calibration taken off
  std::vector<double> sent;       // the power that went in per bin (Pxx, unscaled): where nothing was sent
  PowerSpectrum heard;            // what came out, and what came out while nothing went in: the signal-to-noise
  PowerSpectrum noise;            // ratio
};

// `played` and `heard` (one channel each at `rateHz`, aligned: heard[i] answers played[i]) over the frames both
// hold, with `noise` (the room's, recorded while nothing played, at any resolution) and the microphone's
// `calibration` (may be null).
PathResponse EstimatePathResponse(std::span<const float> played, std::span<const float> heard, double rateHz,
                                  const PowerSpectrum& noise, const MicCalibration* calibration);

inline constexpr double kSnrOfSilenceDb = 150.0;
// A bin whose input power is this far under the stretch's mean per bin had nothing sent to it (above a lower sink
// rate's Nyquist frequency, say) and is left out.
inline constexpr double kNothingSentDb = 30.0;

struct PathPower {
  // The steady-state power gain over the stretch; nothing where nothing was sent there.
  std::optional<double> gain;
  double snrDb = 0.0;  // what came out against the noise over the stretch; kSnrOfSilenceDb where that is silence
};

// The path's steady state over [lowHz, highHz): the bins in it, or where none lies in it (a stretch narrower than a
// bin), the bin nearest its middle.
PathPower MeasurePathPower(const PathResponse& response, double lowHz, double highHz);

}  // namespace sornel::analysis
