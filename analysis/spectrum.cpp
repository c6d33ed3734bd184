#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/fft.h"
#include "analysis/transfer.h"

namespace sornel::analysis {

namespace {

constexpr std::size_t kShortestSegmentFrames = 256;

}  // namespace

double PowerSpectrum::Power(double lowHz, double highHz) const {
  if (meanSquare.empty() || !(resolutionHz > 0.0)) return 0.0;
  auto firstBinAt = [&](double hz) {
    return std::min(meanSquare.size(), static_cast<std::size_t>(std::ceil(std::max(0.0, hz) / resolutionHz)));
  };
  double sum = 0.0;
  for (std::size_t k = firstBinAt(lowHz); k < firstBinAt(highHz); ++k) sum += meanSquare[k];
  return sum;
}

PowerSpectrum EstimatePowerSpectrum(std::span<const float> signal, double rateHz, std::size_t segmentFrames) {
  PowerSpectrum spectrum;
  std::size_t segment = segmentFrames > 0 ? segmentFrames : TransferSegmentFrames(rateHz);
  while (segment > signal.size() && segment > kShortestSegmentFrames) segment /= 2;
  spectrum.resolutionHz = rateHz / static_cast<double>(segment);
  if (signal.size() < segment) return spectrum;

  std::vector<double> window(segment);
  double windowPower = 0.0;
  for (std::size_t n = 0; n < segment; ++n) {
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(segment));
    windowPower += window[n] * window[n];
  }
  RealFft fft(segment);
  const std::size_t bins = fft.Bins();
  spectrum.meanSquare.assign(bins, 0.0);
  for (std::size_t start = 0; start + segment <= signal.size(); start += segment / 2) {
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * signal[start + n];
    fft.Forward();
    for (std::size_t k = 0; k < bins; ++k) spectrum.meanSquare[k] += std::norm(fft.Spectrum()[k]);
    ++spectrum.segments;
  }
  // Parseval over the windowed segment, one-sided: every bin but 0 Hz and the Nyquist frequency stands for two.
  const double scale = 1.0 / (static_cast<double>(segment) * windowPower * static_cast<double>(spectrum.segments));
  for (std::size_t k = 0; k < bins; ++k) spectrum.meanSquare[k] *= scale * (k == 0 || k + 1 == bins ? 1.0 : 2.0);
  return spectrum;
}

}  // namespace sornel::analysis
