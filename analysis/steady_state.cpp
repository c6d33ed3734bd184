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
