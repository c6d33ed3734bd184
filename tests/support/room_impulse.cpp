#include "tests/support/room_impulse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>

#include "analysis/bands.h"
#include "analysis/fft.h"

namespace sornel::test {

namespace {

// ln(1000): an RT60 of T decays the amplitude as exp(-kSixtyDb · t / T).
const double kSixtyDb = std::log(1000.0);

// Uniform in (0, 1] and Gaussian numbers drawn from mt19937's own sequence, which the standard fixes, unlike its
// distributions.
class Draws {
 public:
  explicit Draws(unsigned seed) : generator_(seed) {}
  double Uniform() { return (static_cast<double>(generator_()) + 1.0) / 4294967296.0; }
  double Gaussian() {  // Box and Muller's, one of each pair
    const double radius = std::sqrt(-2.0 * std::log(Uniform()));
    return radius * std::cos(2.0 * std::numbers::pi * Uniform());
  }

 private:
  std::mt19937 generator_;
};

double Energy(const std::vector<double>& samples) {
  double sum = 0.0;
  for (double x : samples) sum += x * x;
  return sum;
}

// The power gain of a peaking biquad at `hz` (the Audio EQ Cookbook's, as the filter-chain's bq_peaking computes it).
double PeakPower(const RoomPeak& peak, double hz, double rateHz) {
  const double a = std::pow(10.0, peak.gainDb / 40.0), w0 = 2.0 * std::numbers::pi * peak.frequencyHz / rateHz;
  const double alpha = std::sin(w0) / (2.0 * peak.q);
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / rateHz);
  const std::complex<double> h = (1.0 + alpha * a - 2.0 * std::cos(w0) * z + (1.0 - alpha * a) * z * z) /
                                 (1.0 + alpha / a - 2.0 * std::cos(w0) * z + (1.0 - alpha / a) * z * z);
  return std::norm(h);
}

}  // namespace

std::vector<float> PinkNoise(std::size_t frames, uint32_t seed, double levelDb) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  // 0.03 makes the sum about -10 dBFS RMS.
  const double scale = 0.03 * std::pow(10.0, (levelDb + 10.0) / 20.0);
  std::vector<float> pink(frames);
  for (float& x : pink) {
    const double w = white(random);
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    x = static_cast<float>((b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * scale);
    b6 = w * 0.115926;
  }
  return pink;
}

std::vector<float> RoomImpulse(const RoomImpulseOptions& options) {
  const double rate = options.rateHz;
  const std::size_t frames = static_cast<std::size_t>(std::lround(options.lengthSeconds * rate));
  const std::size_t direct = static_cast<std::size_t>(std::lround(options.directDelaySeconds * rate));
  std::vector<double> response(frames, 0.0);
  if (direct >= frames) return std::vector<float>(frames, 0.0f);
  Draws draws(options.seed);

  response[direct] = 1.0;

  std::array<double, 4> times;
  for (double& t : times)
    t = options.firstReflectionSeconds +
        (options.lastReflectionSeconds - options.firstReflectionSeconds) * draws.Uniform();
  std::sort(times.begin(), times.end());
  for (std::size_t r = 0; r < times.size(); ++r) {
    const double level = (0.3 + 0.3 * draws.Uniform()) * (r % 2 == 0 ? 1.0 : -1.0);
    const std::size_t at = direct + static_cast<std::size_t>(std::lround(times[r] * rate));
    for (std::size_t tap = 0; tap < 3; ++tap)
      if (at + tap >= 1 && at + tap - 1 < frames) response[at + tap - 1] += level * (tap == 1 ? 1.0 : 0.5);
  }

  // Both the tail and the mode start at the direct sound; the tail rises over 5 ms, the mode from a zero crossing,
  // so that the direct sound stays the first arrival.
  const std::size_t after = frames - direct;
  std::vector<double> tail(after), mode(after);
  for (std::size_t n = 0; n < after; ++n) {
    const double t = static_cast<double>(n) / rate;
    tail[n] = draws.Gaussian() * std::exp(-kSixtyDb * t / options.tailRt60Seconds) * (1.0 - std::exp(-t / 0.005));
    mode[n] = std::exp(-kSixtyDb * t / options.modeRt60Seconds) * std::sin(2.0 * std::numbers::pi * options.modeHz * t);
  }
  const double tailScale = std::sqrt(options.tailEnergy / Energy(tail));
  std::complex<double> modeAtItsFrequency = 0.0;
  for (std::size_t n = 0; n < after; ++n)
    modeAtItsFrequency +=
        mode[n] * std::polar(1.0, -2.0 * std::numbers::pi * options.modeHz * static_cast<double>(n) / rate);
  const double modeScale = std::pow(10.0, options.modePeakDb / 20.0) / std::abs(modeAtItsFrequency);
  for (std::size_t n = 0; n < after; ++n) response[direct + n] += tailScale * tail[n] + modeScale * mode[n];

  return std::vector<float>(response.begin(), response.end());
}

SteadyState::SteadyState(std::span<const float> impulse, double rateHz, double gain, std::vector<RoomPeak> peaks)
    : rateHz_(rateHz) {
  // 0.1 Hz or finer, so that a mode's resonance (2.4 Hz wide) is sampled many times over.
  analysis::RealFft fft(
      analysis::FastFftSize(std::max(impulse.size(), static_cast<std::size_t>(std::ceil(rateHz / 0.1)))));
  resolutionHz_ = rateHz / static_cast<double>(fft.Size());
  std::fill(fft.Time().begin(), fft.Time().end(), 0.0);
  std::copy(impulse.begin(), impulse.end(), fft.Time().begin());
  fft.Forward();
  power_.resize(fft.Bins());
  for (std::size_t k = 0; k < power_.size(); ++k) {
    const double hz = static_cast<double>(k) * resolutionHz_;
    double p = std::norm(fft.Spectrum()[k]) * gain * gain;
    for (const RoomPeak& peak : peaks) p *= PeakPower(peak, hz, rateHz);
    power_[k] = p;
  }
}

double PinkWeightedMeanDb(std::span<const double> power, double resolutionHz, double lowHz, double highHz) {
  if (power.empty() || !(resolutionHz > 0.0) || !(lowHz > 0.0) || !(highHz > lowHz)) return std::nan("");
  const auto binOf = [&](double hz) { return static_cast<std::size_t>(std::floor(hz / resolutionHz + 0.5)); };
  const std::size_t last = std::min(binOf(highHz), power.size() - 1);
  double weighted = 0.0, weights = 0.0;
  for (std::size_t k = binOf(lowHz); k <= last; ++k) {
    const double from = std::max(lowHz, (static_cast<double>(k) - 0.5) * resolutionHz);
    const double to = std::min(highHz, (static_cast<double>(k) + 0.5) * resolutionHz);
    if (!(to > from)) continue;
    const double weight = std::log(to / from);
    weighted += weight * power[k];
    weights += weight;
  }
  return weights > 0.0 ? 10.0 * std::log10(weighted / weights) : std::nan("");
}

double SteadyState::GainDb(double lowHz, double highHz) const {
  return PinkWeightedMeanDb(power_, resolutionHz_, lowHz, std::min(highHz, rateHz_ / 2.0));
}

std::vector<SteadyStateBand> SteadyState::Bands() const {
  std::vector<SteadyStateBand> bands;
  double reference = 0.0;
  int counted = 0;
  for (const analysis::ThirdOctaveBand& band : analysis::ThirdOctaveBands(rateHz_)) {
    const double db = GainDb(band.lowHz, band.highHz);
    bands.push_back({band.name, band.centreHz, db, 0.0});
    if (band.centreHz >= 490.0 && band.centreHz <= 2050.0) {
      reference += std::pow(10.0, db / 10.0);
      ++counted;
    }
  }
  const double referenceDb = 10.0 * std::log10(reference / counted);
  for (SteadyStateBand& band : bands) band.relativeDb = band.gainDb - referenceDb;
  return bands;
}

double SteadyState::GainForDb(std::span<const double> sentPerBin, double resolutionHz, double lowHz,
                              double highHz) const {
  double heard = 0.0, sent = 0.0;
  for (std::size_t k = 0; k < sentPerBin.size(); ++k) {
    const double hz = static_cast<double>(k) * resolutionHz;
    if (hz < lowHz || hz > highHz) continue;
    double power = 0.0;
    int count = 0;
    for (auto j = static_cast<std::size_t>(std::max(0.0, (hz - 0.5 * resolutionHz) / resolutionHz_));
         j < power_.size() && static_cast<double>(j) * resolutionHz_ < hz + 0.5 * resolutionHz; ++j, ++count)
      power += power_[j];
    if (count == 0) continue;
    heard += power / count * sentPerBin[k];
    sent += sentPerBin[k];
  }
  return 10.0 * std::log10(heard / sent);
}

double SteadyState::BroadbandGainDb() const { return GainDb(20.0, 20000.0); }

double SteadyState::SmoothedGainDb(double hz) const {
  const double half = std::pow(2.0, 1.0 / 24.0);
  return GainDb(hz / half, hz * half);
}

}  // namespace sornel::test
