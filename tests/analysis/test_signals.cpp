#include "tests/analysis/test_signals.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>

namespace sornel::test {
namespace {

void ScaleToRms(std::vector<float>& signal, double rmsDb) {
  double sum = 0.0;
  for (const float x : signal) sum += static_cast<double>(x) * x;
  const double gain = std::pow(10.0, rmsDb / 20.0) / std::sqrt(sum / static_cast<double>(signal.size()));
  for (float& x : signal) x = static_cast<float>(x * gain);
}

}  // namespace

std::vector<float> PinkishNoise(std::size_t frames, uint32_t seed, double rmsDb) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  double slow = 0.0, middle = 0.0, fast = 0.0;
  std::vector<float> noise(frames);
  for (float& x : noise) {
    const double w = white(random);
    slow = 0.99765 * slow + 0.0990460 * w;
    middle = 0.96300 * middle + 0.2965164 * w;
    fast = 0.57000 * fast + 1.0526913 * w;
    x = static_cast<float>(slow + middle + fast + 0.1848 * w);
  }
  // Peaks held below full scale, as the recording's are: at -10 dB a few in a thousand samples would reach it,
  // and a 16-bit sink would clip them. Clipping first and scaling again keeps the level exact and the peaks
  // within 0.96.
  ScaleToRms(noise, rmsDb);
  const auto peak = static_cast<float>(0.95 * std::pow(10.0, (rmsDb + 10.0) / 20.0));
  for (float& x : noise) x = std::clamp(x, -peak, peak);
  ScaleToRms(noise, rmsDb);
  return noise;
}

std::vector<float> PeriodicPinkNoise(double seconds, double rateHz, uint32_t seed, double delayFrames, double rmsDb) {
  const double exactFrames = seconds * rateHz;
  const auto frames = static_cast<std::size_t>(std::llround(exactFrames));
  if (frames < 2 || std::fabs(exactFrames - static_cast<double>(frames)) > 1e-6)
    throw std::invalid_argument("PeriodicPinkNoise: seconds × rate must be a whole number of frames");

  // Bin k of an N-point transform is k / seconds Hz at any rate: fill the same bins with the same amplitudes and
  // phases, and the inverse transform samples the same sum of sines.
  std::vector<std::complex<double>> spectrum(frames / 2 + 1);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  double power = 0.0;
  for (std::size_t k = 1;; ++k) {
    const double hz = static_cast<double>(k) / seconds;
    if (hz > 20000.0) break;
    const double startPhase = phase(random);  // drawn for every sine, so the phases do not depend on the rate
    if (2 * k >= frames) continue;            // at or past the Nyquist frequency of this rate
    const double amplitude = 1.0 / std::sqrt(hz);
    const double turn = -2.0 * std::numbers::pi * static_cast<double>(k) * delayFrames / static_cast<double>(frames);
    spectrum[k] = std::polar(amplitude, startPhase + turn);
    power += 2.0 * amplitude * amplitude;  // the sine 2·A·cos(...) that bin k and its mirror make
  }
  std::vector<double> time(frames);
  fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(frames), reinterpret_cast<fftw_complex*>(spectrum.data()),
                                        time.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);

  // Scaled by the sines' own power, not by the samples', so the signal is the same at every rate.
  const double gain = std::pow(10.0, rmsDb / 20.0) / std::sqrt(power);
  std::vector<float> signal(frames);
  for (std::size_t n = 0; n < frames; ++n) signal[n] = static_cast<float>(time[n] * gain);
  return signal;
}

std::vector<float> Interleave(const std::vector<std::vector<float>>& channels, std::size_t frames) {
  std::vector<float> out(frames * channels.size(), 0.0f);
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (std::size_t i = 0; i < frames && i < channels[c].size(); ++i) out[i * channels.size() + c] = channels[c][i];
  return out;
}

std::vector<float> Delayed(std::span<const float> signal, std::size_t frames) {
  std::vector<float> out(frames, 0.0f);
  out.insert(out.end(), signal.begin(), signal.end());
  return out;
}

std::vector<float> Scaled(std::span<const float> signal, float gain) {
  std::vector<float> out(signal.begin(), signal.end());
  for (float& x : out) x *= gain;
  return out;
}

}  // namespace sornel::test
