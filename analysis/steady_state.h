#pragma once
// The steady-state response of a path that rings: the power it passes while pink noise plays into it, its
// reverberation included, as a real-time analyser shows it. A room keeps sounding for a good part of a second after
// a sound (its low modes longer), and a transfer estimate over segments shorter than that counts the part of the
// response that outlasts a segment as noise, and misses the bass by dB.
//
// So the path's transfer H = Pxy / Pxx is taken over the whole stretch measured at once (seconds, far longer than a
// room's decay), with kTapers sine tapers (the multitaper method: each taper an independent look at the same
// stretch, so the estimate is steady without cutting the stretch into segments shorter than the room's decay,
// which is what a long mode needs: 0.3 Hz a bin over 3.4 s), from the same stretches of what went in and what came
// out, on one clock. Its power |H|² is then averaged bin by bin over each stretch of frequency with pink noise's
// weight (1 / f): the steady state, the energy of the whole response in the band, and not the random spectrum of
// the few seconds of noise that happened to play (a band's sum of heard power over sent power weighs the bins by
// it, and wanders by up to 1.5 dB in a band with a mode or a deep dip). The room's own noise, uncorrelated with
// what was played, averages out of Pxy.
//
// Measured in a room that rings like a living room (reflections, a diffuse tail of RT60 0.45 s, a mode of RT60
// 0.9 s at 38 to 70 Hz): over 3.4 s (the default dwell's stretch), every band from 31.5 Hz up within 0.35 dB of the
// impulse response's own steady state and 0.13 dB at 20 and 25 Hz (12 rooms), where Hann segments of 1.4 s
// missed by up to 1.2 dB.
//
// Threads: any (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/mic_calibration.h"
#include "analysis/spectrum.h"

namespace sornel::analysis {

// The sine tapers the transfer is taken with.
inline constexpr int kTapers = 3;

// A path measured bin by bin.
struct PathResponse {
  bool measured = false;          // false: the stretch was too short, and nothing is measured
  double resolutionHz = 0.0;      // bin k lies at k · resolutionHz
  std::vector<double> powerGain;  // |H|² per bin, the microphone's calibration taken off
  // What went in and what came out, per bin, their bins summing to their mean square (analysis/spectrum.h), and
  // what came out while nothing went in (at any resolution): where nothing was sent, and the signal-to-noise ratio.
  PowerSpectrum sent;
  PowerSpectrum heard;
  PowerSpectrum noise;
};

// `played` and `heard` (one channel each at `rateHz`, aligned: heard[i] answers played[i]) over the frames both
// hold, with `noise` (the room's, recorded while nothing played, at any resolution) and the microphone's
// `calibration` (may be null). The transforms are `fftFrames` long (at least the stretch; 0: the shortest fast
// size that holds it), so that paths measured over stretches a few frames apart can have one resolution.
PathResponse EstimatePathResponse(std::span<const float> played, std::span<const float> heard, double rateHz,
                                  const PowerSpectrum& noise, const MicCalibration* calibration,
                                  std::size_t fftFrames = 0);

inline constexpr double kSnrOfSilenceDb = 150.0;
// A bin whose input power is this far under the stretch's mean per bin had nothing sent to it (above a lower sink
// rate's Nyquist frequency, say) and is left out.
inline constexpr double kNothingSentDb = 30.0;

struct PathPower {
  // The steady-state power gain over the stretch; nothing where nothing was sent there.
  std::optional<double> gain;
  double snrDb = 0.0;  // what came out against the noise over the stretch; kSnrOfSilenceDb where that is silence
};

// Bin by bin, the power that came out less the room's noise over the power that went in, both summed over the bins
// around it (a 24th of an octave, at least two either side; 0 where nothing went in, or next to nothing beside the
// octave around it; below 0 where what came out was under the noise's mean), no calibration taken off: the path's power
// gain with the noise subtracted rather than averaged out. A level is taken on it, not on powerGain: |Pxy|² / Pxx²
// keeps a share of the noise over the power that went in (at 20 dB of signal to noise it put 0.2 dB on a speaker's
// level), where a band's figure, held to a signal-to-noise ratio of 10 dB and more, keeps a few tenths of that.
std::vector<double> PowerRatio(const PathResponse& response);

// The path's steady state over [lowHz, highHz): the bins in it, or where none lies in it (a stretch narrower than a
// bin), the bin nearest its middle.
PathPower MeasurePathPower(const PathResponse& response, double lowHz, double highHz);

}  // namespace sornel::analysis
