#include "analysis/steady_state.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/fft.h"

namespace sornel::analysis {

namespace {

// Shorter stretches than this are not measured.
constexpr std::size_t kShortestFrames = 4096;
// A bin's power ratio is taken over the bins around it, this much of an octave and at least this many either side:
// what went in summed over a few bins is never the near nothing one bin's may be by chance.
constexpr double kPowerRatioOctaves = 1.0 / 24.0;
constexpr std::size_t kPowerRatioLeastBins = 2;

// The bins of [lowHz, highHz) at `resolutionHz` among `count`, or the one nearest its middle when none lies there.
std::pair<std::size_t, std::size_t> Bins(std::size_t count, double resolutionHz, double lowHz, double highHz) {
  auto firstAt = [&](double hz) {
    return std::min(count, static_cast<std::size_t>(std::ceil(std::max(0.0, hz) / resolutionHz)));
  };
  std::size_t first = firstAt(lowHz), end = firstAt(highHz);
  if (first >= end && count > 0) {
    first = std::min(count - 1, static_cast<std::size_t>(std::lround(0.5 * (lowHz + highHz) / resolutionHz)));
    end = first + 1;
  }
  return {first, end};
}

// The power of `spectrum` in [lowHz, highHz), each bin standing for the stretch of its width around it and counted
// for the part of that stretch that lies inside: a spectrum of any resolution, summed over any stretch.
double PowerIn(const PowerSpectrum& spectrum, double lowHz, double highHz) {
  const double r = spectrum.resolutionHz;
  if (!(r > 0.0) || !(highHz > lowHz)) return 0.0;
  const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(lowHz / r - 0.5)));
  double sum = 0.0;
  for (std::size_t k = first; k < spectrum.meanSquare.size(); ++k) {
    const double from = (static_cast<double>(k) - 0.5) * r, to = from + r;
    if (from >= highHz) break;
    const double overlap = std::min(to, highHz) - std::max(from, lowHz);
    if (overlap > 0.0) sum += spectrum.meanSquare[k] * overlap / r;
  }
  return sum;
}

}  // namespace

PathResponse EstimatePathResponse(std::span<const float> played, std::span<const float> heard, double rateHz,
                                  const PowerSpectrum& noise, const MicCalibration* calibration,
                                  std::size_t fftFrames) {
  PathResponse response;
  response.noise = noise;
  const std::size_t frames = std::min(played.size(), heard.size());
  if (frames < kShortestFrames) return response;
  const std::size_t size = fftFrames >= frames ? fftFrames : FastFftSize(frames);
  RealFft fft(size);
  const std::size_t bins = fft.Bins();
  std::vector<std::complex<double>> x(bins), cross(bins);
  std::vector<double> sent(bins, 0.0), came(bins, 0.0);
  double taperPower = 0.0;
  // The k-th sine taper: k half periods of a sine over the stretch; the tapers are orthogonal to each other.
  auto tapered = [&](std::span<const float> signal, int k) {
    std::fill(fft.Time().begin(), fft.Time().end(), 0.0);
    for (std::size_t n = 0; n < frames; ++n)
      fft.Time()[n] =
          std::sin(std::numbers::pi * k * static_cast<double>(n + 1) / static_cast<double>(frames + 1)) * signal[n];
    fft.Forward();
  };
  for (int k = 1; k <= kTapers; ++k) {
    tapered(played, k);
    std::copy(fft.Spectrum().begin(), fft.Spectrum().end(), x.begin());
    tapered(heard, k);
    for (std::size_t q = 0; q < bins; ++q) {
      cross[q] += std::conj(x[q]) * fft.Spectrum()[q];
      sent[q] += std::norm(x[q]);
      came[q] += std::norm(fft.Spectrum()[q]);
    }
    taperPower += 0.5 * static_cast<double>(frames + 1);  // Σ sin² over the stretch
  }
  response.measured = true;
  response.resolutionHz = rateHz / static_cast<double>(size);
  response.powerGain.assign(bins, 0.0);
  for (std::size_t q = 1; q < bins; ++q) {
    if (!(sent[q] > 0.0)) continue;
    response.powerGain[q] = std::norm(cross[q]) / (sent[q] * sent[q]);
    if (calibration)
      response.powerGain[q] *=
          std::pow(10.0, -calibration->DbAt(static_cast<double>(q) * response.resolutionHz) / 10.0);
  }
  // Parseval over the tapered stretch, one-sided: every bin but 0 Hz and the Nyquist frequency stands for two.
  for (PowerSpectrum* spectrum : {&response.sent, &response.heard}) {
    spectrum->resolutionHz = response.resolutionHz;
    spectrum->segments = static_cast<std::size_t>(kTapers);
    spectrum->meanSquare = spectrum == &response.sent ? sent : came;
    for (std::size_t q = 0; q < bins; ++q)
      spectrum->meanSquare[q] *= (q == 0 || q + 1 == bins ? 1.0 : 2.0) / (static_cast<double>(size) * taperPower);
  }
  return response;
}

std::vector<double> PowerRatio(const PathResponse& response) {
  const std::size_t bins = response.sent.meanSquare.size();
  std::vector<double> ratio(bins, 0.0);
  if (!response.measured) return ratio;
  const double r = response.resolutionHz;
  // Sums from 0 Hz of what came out less the noise, and of what went in.
  std::vector<double> heard(bins + 1, 0.0), sent(bins + 1, 0.0);
  for (std::size_t k = 0; k < bins; ++k) {
    const double hz = static_cast<double>(k) * r;
    heard[k + 1] = heard[k] + response.heard.meanSquare[k] - PowerIn(response.noise, hz - 0.5 * r, hz + 0.5 * r);
    sent[k + 1] = sent[k] + response.sent.meanSquare[k];
  }
  // The bins [from, end) around bin k: `octaves` wide and at least kPowerRatioLeastBins either side.
  auto window = [&](std::size_t k, double octaves) {
    const double hz = static_cast<double>(k) * r, half = std::pow(2.0, octaves / 2.0);
    const std::size_t from = std::min(k - std::min<std::size_t>(k - 1, kPowerRatioLeastBins),
                                      static_cast<std::size_t>(std::max(1.0, std::floor(hz / half / r))));
    const std::size_t end =
        std::min(bins, std::max(k + 1 + kPowerRatioLeastBins, static_cast<std::size_t>(std::ceil(hz * half / r)) + 1));
    return std::pair{from, end};
  };
  const double quietest = std::pow(10.0, -kNothingSentDb / 10.0);
  for (std::size_t k = 1; k < bins; ++k) {
    const auto [from, end] = window(k, kPowerRatioOctaves);
    const auto [octaveFrom, octaveEnd] = window(k, 1.0);
    const double in = (sent[end] - sent[from]) / static_cast<double>(end - from);
    const double around = (sent[octaveEnd] - sent[octaveFrom]) / static_cast<double>(octaveEnd - octaveFrom);
    // Past the edge of what was sent the noise less its mean, over next to nothing, is anything at all.
    if (in > 0.0 && in > quietest * around) ratio[k] = (heard[end] - heard[from]) / (in * (end - from));
  }
  return ratio;
}

PathPower MeasurePathPower(const PathResponse& response, double lowHz, double highHz) {
  PathPower power;
  if (!response.measured) return power;
  const auto [first, end] =
      Bins(response.powerGain.size(), response.resolutionHz, std::max(lowHz, 0.5 * response.resolutionHz), highHz);
  if (first >= end) return power;
  const std::vector<double>& sent = response.sent.meanSquare;
  double sentMean = 0.0;
  for (std::size_t k = first; k < end; ++k) sentMean += sent[k];
  sentMean /= static_cast<double>(end - first);
  const double quietest = sentMean * std::pow(10.0, -kNothingSentDb / 10.0);
  double weighted = 0.0, weights = 0.0, lowest = highHz, highest = lowHz;
  for (std::size_t k = first; k < end; ++k) {
    if (!(sent[k] > quietest)) continue;
    const double hz = static_cast<double>(k) * response.resolutionHz;
    weighted += response.powerGain[k] / hz;
    weights += 1.0 / hz;
    lowest = std::min(lowest, hz - 0.5 * response.resolutionHz);
    highest = std::max(highest, hz + 0.5 * response.resolutionHz);
  }
  if (!(weights > 0.0)) return power;
  power.gain = weighted / weights;
  const double noise = PowerIn(response.noise, lowest, highest);
  const double heard = PowerIn(response.heard, lowest, highest);
  power.snrDb = noise > 0.0 ? std::min(kSnrOfSilenceDb, 10.0 * std::log10(heard / noise)) : kSnrOfSilenceDb;
  return power;
}

}  // namespace sornel::analysis
