#pragma once
// Rooms made in code for the analysis's tests, with known answers: pink noise, a peaking filter, a room's impulse
// response that rings (its direct sound, reflections, a decaying diffuse tail and a low mode), and what a path's
// steady-state response is, computed from its impulse response itself.
//
// Threads: test thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sornel::test {

// Pink noise (white noise through a sum of first-order low passes, flat to within 0.05 dB per octave from 10 Hz
// to 20 kHz at 48 kHz), at about -10 dBFS RMS, the same for the same seed.
std::vector<float> PinkNoise(std::size_t frames, uint32_t seed);

// A peaking filter (the Audio EQ Cookbook's) at `rateHz`, applied in place.
void Peaking(std::vector<float>& x, double rateHz, double hz, double q, double gainDb);

// An impulse response of a room, at `rateHz`, the same for the same seed: the direct sound (`direct` at frame 0),
// reflections (delay in seconds, gain), a diffuse tail of exponentially decaying Gaussian noise with `rt60Seconds`
// whose energy is `tailEnergy` times the direct sound's, and a mode at `modeHz` ringing with `modeRt60Seconds` at
// `modeGain` (the amplitude of its decaying sine at its start).
struct RingingRoom {
  double direct = 1.0;
  std::vector<std::pair<double, double>> reflections = {{0.003, 0.5}, {0.007, -0.4}, {0.011, 0.35}, {0.015, -0.3}};
  double rt60Seconds = 0.45;
  double tailEnergy = 1.0;
  double modeHz = 50.0;
  double modeRt60Seconds = 0.9;
  double modeGain = 0.02;
  double lengthSeconds = 1.5;
};
std::vector<float> ImpulseResponse(const RingingRoom& room, double rateHz, uint32_t seed);

// `signal` convolved with `impulse` (both at one rate), as long as `signal`.
std::vector<float> Convolve(std::span<const float> signal, std::span<const float> impulse);

// A path's power response |H|², from its impulse response at `rateHz`, at a resolution far finer than any the
// analysis uses (0.05 Hz or finer), worked out once.
class PowerResponse {
 public:
  PowerResponse(std::span<const float> impulse, double rateHz);

  // The steady-state power gain over [lowHz, highHz): |H|² averaged over the stretch with pink noise's weight
  // (1 / f), as pink noise through the path gives it.
  double SteadyState(double lowHz, double highHz) const;

  // The power gain for a signal of power spectrum `sentPerBin` (bins of `resolutionHz` from 0 Hz) over [lowHz,
  // highHz]: Σ |H|² · sent / Σ sent, |H|² averaged over each bin's width. What the path's level is for that signal.
  double Level(std::span<const double> sentPerBin, double resolutionHz, double lowHz, double highHz) const;

 private:
  double resolutionHz_;
  std::vector<double> power_;
};

}  // namespace sornel::test
