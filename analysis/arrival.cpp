#include "analysis/arrival.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "analysis/fft.h"

namespace sornel::analysis {

namespace {

// Segments of about a third of a second: a room's decay that long is 40 dB down and more, so little of it folds
// back onto the start of the response, and a second of signal makes five segments.
constexpr double kSegmentSeconds = 0.34;
// What of the response lies before the loudest arrival it is looked for near: the search before it and a margin.
constexpr double kLeadSeconds = kEarliestBeforeSeconds + 0.005;
// And after it, for a loudest arrival found a little early.
constexpr double kTrailSeconds = 0.005;
// Bins where less than this share of the largest input power went in carry no estimate (above what was played).
constexpr double kQuietestInputShare = 1e-7;

std::size_t PowerOfTwoAtLeast(double frames) {
  std::size_t n = 256;
  while (static_cast<double>(n) < frames) n *= 2;
  return n;
}

// The impulse response of the path from `played` to `heard` (heard[n] answers played[n]), `segment` frames long,
// through Welch's cross spectrum over the frames both hold.
std::vector<double> ImpulseResponse(std::span<const float> played, std::span<const float> heard, std::size_t segment) {
  const std::size_t frames = std::min(played.size(), heard.size());
  std::vector<double> window(segment);
  for (std::size_t n = 0; n < segment; ++n)
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(segment));
  RealFft fft(segment);
  const std::size_t bins = fft.Bins();
  std::vector<std::complex<double>> x(bins), cross(bins);
  std::vector<double> input(bins, 0.0);
  for (std::size_t start = 0; start + segment <= frames; start += segment / 2) {
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * played[start + n];
    fft.Forward();
    std::copy(fft.Spectrum().begin(), fft.Spectrum().end(), x.begin());
    for (std::size_t n = 0; n < segment; ++n) fft.Time()[n] = window[n] * heard[start + n];
    fft.Forward();
    for (std::size_t k = 0; k < bins; ++k) {
      cross[k] += std::conj(x[k]) * fft.Spectrum()[k];
      input[k] += std::norm(x[k]);
    }
  }
  const double largest = *std::max_element(input.begin(), input.end());
  for (std::size_t k = 0; k < bins; ++k)
    fft.Spectrum()[k] = largest > 0.0 && input[k] > kQuietestInputShare * largest ? cross[k] / input[k] : 0.0;
  fft.Inverse();
  return {fft.Time().begin(), fft.Time().end()};
}

// Where between index i and its neighbours the magnitude peaks.
double PeakOffset(const std::vector<double>& h, std::size_t i) {
  if (i == 0 || i + 1 >= h.size()) return 0.0;
  const double a = std::fabs(h[i - 1]), b = std::fabs(h[i]), c = std::fabs(h[i + 1]);
  const double curvature = a - 2.0 * b + c;
  return curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
}

}  // namespace

Arrival FindFirstArrival(std::span<const float> played, std::span<const float> heard, std::size_t nearLagFrames,
                         double rateHz) {
  Arrival arrival;
  const auto lead = static_cast<std::size_t>(std::ceil(kLeadSeconds * rateHz));
  const auto trail = static_cast<std::size_t>(std::ceil(kTrailSeconds * rateHz));
  const std::size_t from = nearLagFrames > lead ? nearLagFrames - lead : 0;
  if (from >= heard.size()) return arrival;
  const std::span<const float> shifted = heard.subspan(from);
  std::size_t segment = PowerOfTwoAtLeast(kSegmentSeconds * rateHz);
  const std::size_t frames = std::min(played.size(), shifted.size());
  while (segment > frames && segment > 256) segment /= 2;
  if (frames < segment || segment <= nearLagFrames - from + trail) return arrival;

  const std::vector<double> h = ImpulseResponse(played, shifted, segment);
  // The loudest arrival near where it was found, then the earliest peak before it that reaches its share.
  const std::size_t end = std::min(h.size() - 1, nearLagFrames - from + trail);
  std::size_t loudest = 0;
  for (std::size_t i = 1; i <= end; ++i)
    if (std::fabs(h[i]) > std::fabs(h[loudest])) loudest = i;
  if (!(std::fabs(h[loudest]) > 0.0)) return arrival;
  const auto before = static_cast<std::size_t>(std::ceil(kEarliestBeforeSeconds * rateHz));
  std::size_t first = loudest;
  for (std::size_t i = loudest > before ? loudest - before : 1; i < loudest; ++i) {
    const double m = std::fabs(h[i]);
    if (m >= kArrivalShare * std::fabs(h[loudest]) && m >= std::fabs(h[i - 1]) && m >= std::fabs(h[i + 1])) {
      first = i;
      break;
    }
  }
  arrival.found = true;
  arrival.lagFrames = static_cast<double>(from + first) + PeakOffset(h, first);
  arrival.loudestLagFrames = static_cast<double>(from + loudest) + PeakOffset(h, loudest);
  return arrival;
}

}  // namespace sornel::analysis
