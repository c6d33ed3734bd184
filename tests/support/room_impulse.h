#pragma once
// A room that rings, made in code for the virtual room (tests/support/virtual_room.h: RoomSpeaker's
// impulseResponse), and what a pink-noise measurement in it must find: its steady state.
//
// The impulse response is a living room's as a seat hears one speaker: the direct sound, four early reflections,
// a diffuse tail of exponentially decaying noise and a low room mode that rings for longer. The steady state is
// what a real-time analyser shows while pink noise plays through the path, the reverberation included: the
// path's power gain |H(f)|² averaged over a band with pink noise's 1/f weight. It is computed from the impulse
// response itself, through one long zero-padded FFT, so nothing of a measurement's method enters it.
//
// Threads: any thread (no state; the FFT planner is serialised in analysis/fft.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tests/support/virtual_room.h"

namespace sornel::test {

// Pink noise (white noise through a sum of first-order low passes, flat to within 0.05 dB per octave from 10 Hz to
// 20 kHz at 48 kHz), at about `levelDb` dBFS RMS, the same for the same seed.
std::vector<float> PinkNoise(std::size_t frames, uint32_t seed, double levelDb = -10.0);

struct RoomImpulseOptions {
  double rateHz = 48000.0;
  unsigned seed = 1;                // the reflections' times and levels and the tail's noise
  double directDelaySeconds = 0.0;  // where the direct sound (1.0) lies: the nearest frame
  double lengthSeconds = 1.5;
  // Four early reflections this long after the direct sound, each at a level in [0.3, 0.6] of it, with alternating
  // sign and a little low-pass (taps of ½, 1, ½ of its level), so that they are not copies of the direct sound.
  double firstReflectionSeconds = 0.003;
  double lastReflectionSeconds = 0.015;
  // The diffuse tail: Gaussian noise rising over 5 ms after the direct sound and decaying by 60 dB in
  // tailRt60Seconds, with tailEnergy times the direct sound's energy.
  double tailRt60Seconds = 0.45;
  double tailEnergy = 1.0;
  // The room mode: a sine at modeHz from the direct sound on, decaying by 60 dB in modeRt60Seconds, its own gain at
  // modeHz modePeakDb above the direct sound's (0 dB). It rings in a narrow band (2.4 Hz wide at an RT60 of 0.9 s),
  // so 20 dB at its frequency (a sine of 0.003 at its start) lifts its third-octave band of the steady state by 6 to
  // 19 dB over the same response without it (20 seeds, modes at 38, 50, 56, 63 and 70 Hz): the diffuse tail alone
  // makes a low band's figure vary by some ±4 dB from seed to seed. A mode at a band's edge shares its lift with the
  // neighbouring band (at 45 Hz: 3.7 dB at least in its own).
  double modeHz = 50.0;
  double modeRt60Seconds = 0.9;
  double modePeakDb = 20.0;
};

// The impulse response, lengthSeconds · rateHz frames (rounded), the same for the same options on every machine
// (its random numbers are drawn from std::mt19937's own sequence, not from a library's distributions).
std::vector<float> RoomImpulse(const RoomImpulseOptions& options);

// The mean of `power`, one figure a bin (bin k at k · resolutionHz stands for [k - ½, k + ½) · resolutionHz), over
// [lowHz, highHz) with pink noise's 1/f weight, in dB: each bin weighted by the integral of 1/f over the part of
// it inside the range. NaN for an empty range or one outside the bins.
double PinkWeightedMeanDb(std::span<const double> power, double resolutionHz, double lowHz, double highHz);

// One third-octave band of a steady state.
struct SteadyStateBand {
  std::string_view name;  // analysis::ThirdOctaveBand's: "20", "31.5", "1k", ...
  double centreHz = 0.0;
  double gainDb = 0.0;      // the power gain a pink noise has through the path in this band
  double relativeDb = 0.0;  // gainDb against the power mean of the bands centred from 490 to 2050 Hz
};

// The steady state of a path: an impulse response at `rateHz`, then `peaks` (the filter-chain's bq_peaking, the
// Audio EQ Cookbook's) and an amplitude `gain`, as the virtual room runs a speaker's path (the delay changes no
// power). The path's |H(f)|² is taken on a grid of 0.1 Hz or finer, from a zero-padded FFT of the response.
class SteadyState {
 public:
  SteadyState(std::span<const float> impulse, double rateHz, double gain = 1.0, std::vector<RoomPeak> peaks = {});

  // The pink-weighted mean of |H(f)|² over [lowHz, highHz) (up to the Nyquist frequency), in dB.
  double GainDb(double lowHz, double highHz) const;
  // The bands of analysis::ThirdOctaveBands(rateHz), lowest first.
  std::vector<SteadyStateBand> Bands() const;
  // The power gain a pink noise has through the path from 20 Hz to 20 kHz (up to the Nyquist frequency).
  double BroadbandGainDb() const;
  // The response at `hz` smoothed over 1/12 octave: GainDb over ±1/24 octave around it.
  double SmoothedGainDb(double hz) const;
  // The power gain over [lowHz, highHz] for a signal whose power spectrum is `sentPerBin` (bins of `resolutionHz`
  // from 0 Hz, coarser than the path's grid): Σ |H|² · sent / Σ sent, |H|² averaged over each bin's width, in dB.
  // What the path's level is for that signal, where it is not pink.
  double GainForDb(std::span<const double> sentPerBin, double resolutionHz, double lowHz, double highHz) const;

  double ResolutionHz() const { return resolutionHz_; }

 private:
  double rateHz_;
  double resolutionHz_;
  std::vector<double> power_;  // |H|² per bin, from 0 Hz to the Nyquist frequency
};

}  // namespace sornel::test
