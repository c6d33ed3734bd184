#include "analysis/transfer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "analysis/fft.h"

namespace sornel::analysis {
namespace {

constexpr double kFinestResolutionHz = 1.5;
constexpr std::size_t kShortestSegmentFrames = 256;

// 10 · log10(Σ |Pxy|² / Pxx / Σ Pxx) over bins [first, end).
double WeightedGainDb(const std::vector<double>& crossSquaredOverInput, const std::vector<double>& inputPower,
                      std::size_t first, std::size_t end) {
  double output = 0.0;
  double input = 0.0;
  for (std::size_t k = first; k < end; ++k) {
    output += crossSquaredOverInput[k];
    input += inputPower[k];
  }
  if (!(input > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return 10.0 * std::log10(output / input);
}

}  // namespace

std::size_t TransferSegmentFrames(double rateHz) {
  std::size_t frames = kShortestSegmentFrames;
  while (rateHz / static_cast<double>(frames) > kFinestResolutionHz) frames *= 2;
  return frames;
}

TransferEstimate EstimateTransfer(std::span<const float> played, std::span<const float> heard, double rateHz) {
  TransferEstimate estimate;
  estimate.bands = ThirdOctaveBands(rateHz);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  estimate.bandGainsDb.assign(estimate.bands.size(), nan);
  estimate.broadbandGainDb = nan;

  const std::size_t frames = std::min(played.size(), heard.size());
  std::size_t segment = TransferSegmentFrames(rateHz);
  while (segment > frames && segment > kShortestSegmentFrames) segment /= 2;
  estimate.segmentFrames = segment;
  estimate.resolutionHz = rateHz / static_cast<double>(segment);
  if (frames < segment) return estimate;

  // Periodic Hann window: with 50 % overlap its copies add up to a constant, so every frame counts alike.
  std::vector<double> window(segment);
  for (std::size_t n = 0; n < segment; ++n)
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(segment));

  RealFft fft(segment);
  const std::size_t bins = fft.Bins();
  std::vector<std::complex<double>> playedSpectrum(bins);
  std::vector<std::complex<double>> cross(bins);
  std::vector<double> inputPower(bins, 0.0);
  const std::size_t hop = segment / 2;
  for (std::size_t start = 0; start + segment <= frames; start += hop) {
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * played[start + n];
    fft.Forward();
    std::copy(fft.Spectrum().begin(), fft.Spectrum().end(), playedSpectrum.begin());
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * heard[start + n];
    fft.Forward();
    for (std::size_t k = 0; k < bins; ++k) {
      cross[k] += std::conj(playedSpectrum[k]) * fft.Spectrum()[k];
      inputPower[k] += std::norm(playedSpectrum[k]);
    }
    ++estimate.segments;
  }

  // |Pxy|² / Pxx = |H|² · Pxx: each bin's gain weighted by its input power.
  std::vector<double> crossSquaredOverInput(bins, 0.0);
  for (std::size_t k = 0; k < bins; ++k)
    if (inputPower[k] > 0.0) crossSquaredOverInput[k] = std::norm(cross[k]) / inputPower[k];

  // Bin k lies at k · resolution; the bins of [low, high) are those from ceil(low / resolution) on.
  auto firstBinAt = [&](double hz) {
    return std::min(bins, static_cast<std::size_t>(std::ceil(hz / estimate.resolutionHz)));
  };
  for (std::size_t b = 0; b < estimate.bands.size(); ++b) {
    const ThirdOctaveBand& band = estimate.bands[b];
    estimate.bandGainsDb[b] =
        WeightedGainDb(crossSquaredOverInput, inputPower, firstBinAt(band.lowHz), firstBinAt(band.highHz));
  }
  if (!estimate.bands.empty()) {
    estimate.broadbandGainDb =
        WeightedGainDb(crossSquaredOverInput, inputPower, firstBinAt(estimate.bands.front().lowHz),
                       firstBinAt(estimate.bands.back().highHz));
  }
  return estimate;
}

BandGainRange GainRange(const TransferEstimate& estimate) {
  BandGainRange range;
  for (std::size_t b = 0; b < estimate.bandGainsDb.size(); ++b) {
    const double gain = estimate.bandGainsDb[b];
    if (std::isnan(gain)) continue;
    if (!range.valid || gain < range.minDb) {
      range.minDb = gain;
      range.minBand = b;
    }
    if (!range.valid || gain > range.maxDb) {
      range.maxDb = gain;
      range.maxBand = b;
    }
    range.valid = true;
  }
  return range;
}

}  // namespace sornel::analysis
