/*
 * Takes levels, peak, correlation and loop-seam figures straight from interleaved 16-bit samples.
 * Band levels come from one FFT per call, the rest from plain passes over the frames.
 * StereoFrameCount bounds these loops, so a trailing odd sample is never read. The planner lock is
 * the only shared state: BandLevelsDb holds it to create and to destroy its plan, but not while
 * the transform runs.
 */
#include "tools/recording_measure.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

namespace sornel {
namespace {

constexpr double kFullScale = 32768.0;

// FFTW's planner keeps global state; only fftw_execute is safe to call from several threads.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Memory from fftw_malloc must go back through fftw_free, not delete, hence a deleter for
// unique_ptr.
struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

double Sample(std::span<const int16_t> interleaved, size_t frame, int channel) {
  return interleaved[frame * 2 + static_cast<size_t>(channel)];
}

}  // namespace

std::vector<ThirdOctaveBand> ThirdOctaveBands() {
  std::vector<ThirdOctaveBand> bands;
  // Three steps of k double the centre. One band's upper edge is the next one's lower edge, so
  // apart from rounding the bands leave no gaps or overlaps.
  for (int k = -17; k <= 12; ++k) {
    const double centre = 1000.0 * std::exp2(k / 3.0);
    bands.push_back({centre, centre * std::exp2(-1.0 / 6.0), centre * std::exp2(1.0 / 6.0)});
  }
  return bands;
}

size_t StereoFrameCount(std::span<const int16_t> interleaved) { return interleaved.size() / 2; }

std::vector<double> BandLevelsDb(std::span<const int16_t> interleaved, int channel, double sampleRateHz,
                                 const std::vector<ThirdOctaveBand>& bands) {
  const size_t n = StereoFrameCount(interleaved);
  std::vector<double> levels(bands.size(), -std::numeric_limits<double>::infinity());
  if (n == 0) return levels;

  const size_t bins = n / 2 + 1;
  std::unique_ptr<double, FftwFree> time(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
  std::unique_ptr<fftw_complex, FftwFree> spectrum(
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
  fftw_plan plan;
  {
    std::lock_guard lock(PlannerMutex());
    // ESTIMATE plans do not touch the arrays, so filling them afterwards is fine.
    plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), time.get(), spectrum.get(), FFTW_ESTIMATE);
  }
  for (size_t i = 0; i < n; ++i) time.get()[i] = Sample(interleaved, i, channel);
  fftw_execute(plan);
  {
    std::lock_guard lock(PlannerMutex());
    fftw_destroy_plan(plan);
  }

  // FFTW does not normalise, so by Parseval the squared magnitudes sum to n times the sum of
  // squared samples; dividing by n squared gives the mean square. A sine of amplitude 32768
  // centred on a bin comes to 0.5, or -3.01 dB.
  const double scale = 1.0 / (static_cast<double>(n) * n * kFullScale * kFullScale);
  const double bin_hz = sampleRateHz / static_cast<double>(n);
  for (size_t b = 0; b < bands.size(); ++b) {
    // Bins k with low <= k * bin_hz < high; bins past Nyquist do not exist in a real spectrum.
    const size_t first = static_cast<size_t>(std::ceil(bands[b].lowHz / bin_hz));
    // Rounding both edges up makes the low one inclusive and the high one exclusive. With 1 Hz
    // bins, the band from 17.54 to 22.10 Hz takes bins 18 to 22.
    const size_t end = std::min(bins, static_cast<size_t>(std::ceil(bands[b].highHz / bin_hz)));
    double power = 0.0;
    for (size_t k = first; k < end; ++k) {
      const double re = spectrum.get()[k][0];
      const double im = spectrum.get()[k][1];
      // Every bin but DC and (for even n) Nyquist stands for itself and its mirror image.
      const bool self_mirrored = k == 0 || (n % 2 == 0 && k == n / 2);
      power += (self_mirrored ? 1.0 : 2.0) * (re * re + im * im);
    }
    // For a band wholly above Nyquist the clamped end can fall below first; the level then stays
    // at its initial -infinity.
    if (end > first) levels[b] = 10.0 * std::log10(power * scale);
  }
  return levels;
}

double RmsDbfs(std::span<const int16_t> interleaved, int channel) {
  const size_t n = StereoFrameCount(interleaved);
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double s = Sample(interleaved, i, channel);
    sum += s * s;
  }
  if (n == 0 || sum == 0.0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(std::sqrt(sum / static_cast<double>(n)) / kFullScale);
}

int32_t PeakAbs(std::span<const int16_t> interleaved, int channel) {
  const size_t n = StereoFrameCount(interleaved);
  int32_t peak = 0;
  for (size_t i = 0; i < n; ++i) {
    peak = std::max(peak, std::abs(static_cast<int32_t>(interleaved[i * 2 + channel])));
  }
  return peak;
}

double Correlation(std::span<const int16_t> interleaved) {
  const size_t n = StereoFrameCount(interleaved);
  if (n == 0) return 0.0;
  double mean_l = 0.0, mean_r = 0.0;
  for (size_t i = 0; i < n; ++i) {
    mean_l += Sample(interleaved, i, 0);
    mean_r += Sample(interleaved, i, 1);
  }
  mean_l /= static_cast<double>(n);
  mean_r /= static_cast<double>(n);
  double lr = 0.0, ll = 0.0, rr = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double l = Sample(interleaved, i, 0) - mean_l;
    const double r = Sample(interleaved, i, 1) - mean_r;
    lr += l * r;
    ll += l * l;
    rr += r * r;
  }
  // A constant channel has no deviation from its mean, and dividing by zero here would give NaN.
  if (ll == 0.0 || rr == 0.0) return 0.0;
  return lr / std::sqrt(ll * rr);
}

SeamCheck CheckSeam(std::span<const int16_t> interleaved, int channel, double percentile) {
  const size_t n = StereoFrameCount(interleaved);
  // With fewer than two frames there are no inner steps to rank, and n - 2 below could wrap
  // around.
  if (n < 2) return {0, 0, true};
  std::vector<int32_t> steps(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    steps[i] = std::abs(static_cast<int32_t>(interleaved[(i + 1) * 2 + channel]) - interleaved[i * 2 + channel]);
  }
  const double clamped = std::clamp(percentile, 0.0, 1.0);
  // The n - 1 steps have indices 0 to n - 2, so the clamped percentile keeps the rank in range.
  // For 101 frames and 0.99, 98.01 rounds down to rank 98.
  const size_t rank = static_cast<size_t>(std::floor(clamped * static_cast<double>(n - 2)));
  // Puts the ranked value in its place without a full sort; the steps lose their time order, which
  // nothing below needs.
  std::nth_element(steps.begin(), steps.begin() + static_cast<ptrdiff_t>(rank), steps.end());
  const int32_t seam = std::abs(static_cast<int32_t>(interleaved[channel]) - interleaved[(n - 1) * 2 + channel]);
  return {seam, steps[rank], seam <= steps[rank]};
}

}  // namespace sornel
