#include "analysis/steady_state.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/fft.h"

namespace sornel::analysis {

namespace {

constexpr double kShortestSegmentSeconds = 1.25;
constexpr std::size_t kFewestSegments = 3;
constexpr std::size_t kShortestSegmentFraction = 4;

std::size_t SegmentsIn(std::size_t frames, std::size_t segment) {
  return frames < segment ? 0 : (frames - segment) / (segment / 2) + 1;
}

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

std::size_t SteadyStateSegmentFrames(double rateHz) {
  std::size_t frames = 256;
  while (static_cast<double>(frames) < kShortestSegmentSeconds * rateHz) frames *= 2;
  return frames;
}

PathResponse EstimatePathResponse(std::span<const float> played, std::span<const float> heard, double rateHz,
                                  const PowerSpectrum& noise, const MicCalibration* calibration) {
  PathResponse response;
  const std::size_t frames = std::min(played.size(), heard.size());
  const std::size_t longest = SteadyStateSegmentFrames(rateHz);
  std::size_t segment = longest;
  while (segment > longest / kShortestSegmentFraction && SegmentsIn(frames, segment) < kFewestSegments) segment /= 2;
  response.segmentFrames = segment;
  response.resolutionHz = rateHz / static_cast<double>(segment);
  response.heard = EstimatePowerSpectrum(heard.first(frames), rateHz, segment);
  response.noise = noise;
  if (SegmentsIn(frames, segment) == 0) return response;

  std::vector<double> window(segment);
  for (std::size_t n = 0; n < segment; ++n)
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(segment));
  RealFft fft(segment);
  const std::size_t bins = fft.Bins();
  std::vector<std::complex<double>> x(bins), cross(bins);
  response.sent.assign(bins, 0.0);
  for (std::size_t start = 0; start + segment <= frames; start += segment / 2) {
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * played[start + n];
    fft.Forward();
    std::copy(fft.Spectrum().begin(), fft.Spectrum().end(), x.begin());
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * heard[start + n];
    fft.Forward();
    for (std::size_t k = 0; k < bins; ++k) {
      cross[k] += std::conj(x[k]) * fft.Spectrum()[k];
      response.sent[k] += std::norm(x[k]);
    }
    ++response.segments;
  }
  response.powerGain.assign(bins, 0.0);
  for (std::size_t k = 1; k < bins; ++k) {
    if (!(response.sent[k] > 0.0)) continue;
    response.powerGain[k] = std::norm(cross[k]) / (response.sent[k] * response.sent[k]);
    if (calibration)
      response.powerGain[k] *=
          std::pow(10.0, -calibration->DbAt(static_cast<double>(k) * response.resolutionHz) / 10.0);
  }
  return response;
}

PathPower MeasurePathPower(const PathResponse& response, double lowHz, double highHz) {
  PathPower power;
  if (response.segments == 0) return power;
  const auto [first, end] =
      Bins(response.powerGain.size(), response.resolutionHz, std::max(lowHz, 0.5 * response.resolutionHz), highHz);
  if (first >= end) return power;
  double sentMean = 0.0;
  for (std::size_t k = first; k < end; ++k) sentMean += response.sent[k];
  sentMean /= static_cast<double>(end - first);
  const double quietest = sentMean * std::pow(10.0, -kNothingSentDb / 10.0);
  double weighted = 0.0, weights = 0.0, lowest = highHz, highest = lowHz;
  for (std::size_t k = first; k < end; ++k) {
    if (!(response.sent[k] > quietest)) continue;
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
