#include "analysis/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace sornel::analysis {
namespace {

std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::size_t FastFftSize(std::size_t minimumFrames) {
  std::size_t best = 1;
  while (best < minimumFrames) best *= 2;  // a power of two always qualifies; look for a smaller 2^a·3^b·5^c
  for (std::size_t p5 = 1; p5 < best; p5 *= 5) {
    for (std::size_t p35 = p5; p35 < best; p35 *= 3) {
      std::size_t size = p35;
      while (size < minimumFrames) size *= 2;
      best = std::min(best, size);
    }
  }
  return best;
}

void RealFft::FftwFree::operator()(void* p) const { fftw_free(p); }

struct RealFft::Plans {
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
};

RealFft::RealFft(std::size_t size)
    : size_(size),
      time_(static_cast<double*>(fftw_malloc(sizeof(double) * size))),
      spectrum_(static_cast<std::complex<double>*>(fftw_malloc(sizeof(fftw_complex) * (size / 2 + 1)))),
      plans_(std::make_unique<Plans>()) {
  if (size == 0 || !time_ || !spectrum_) throw std::bad_alloc();
  auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_.get());
  std::lock_guard lock(PlannerMutex());
  // FFTW_ESTIMATE plans leave the arrays alone, and cost little to make for sizes used once or twice.
  plans_->forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), time_.get(), spectrum, FFTW_ESTIMATE);
  plans_->inverse = fftw_plan_dft_c2r_1d(static_cast<int>(size), spectrum, time_.get(), FFTW_ESTIMATE);
}

RealFft::~RealFft() {
  std::lock_guard lock(PlannerMutex());
  fftw_destroy_plan(plans_->forward);
  fftw_destroy_plan(plans_->inverse);
}

void RealFft::Forward() { fftw_execute(plans_->forward); }
void RealFft::Inverse() { fftw_execute(plans_->inverse); }

Correlator::Correlator(std::size_t maxSignalFrames)
    : fft_(FastFftSize(std::max<std::size_t>(maxSignalFrames, 1))), patternSpectrum_(fft_.Bins()) {}

void Correlator::Correlate(std::span<const float> pattern, std::span<const float> signal, std::vector<double>& r) {
  r.clear();
  if (pattern.empty() || pattern.size() > signal.size()) return;
  if (signal.size() > fft_.Size()) throw std::length_error("Correlator: signal longer than the transform");
  const std::size_t offsets = signal.size() - pattern.size() + 1;

  // The signal's transform is as long as the signal at least, so the offsets asked for never wrap around.
  const std::span<double> time = fft_.Time();
  std::fill(std::copy(pattern.begin(), pattern.end(), time.begin()), time.end(), 0.0);
  fft_.Forward();
  std::copy(fft_.Spectrum().begin(), fft_.Spectrum().end(), patternSpectrum_.begin());
  std::fill(std::copy(signal.begin(), signal.end(), time.begin()), time.end(), 0.0);
  fft_.Forward();
  const std::span<std::complex<double>> spectrum = fft_.Spectrum();
  for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= std::conj(patternSpectrum_[k]);
  fft_.Inverse();

  double patternEnergy = 0.0;
  for (const float x : pattern) patternEnergy += static_cast<double>(x) * x;
  energyPrefix_.assign(signal.size() + 1, 0.0);
  for (std::size_t i = 0; i < signal.size(); ++i)
    energyPrefix_[i + 1] = energyPrefix_[i] + static_cast<double>(signal[i]) * signal[i];

  r.resize(offsets);
  if (patternEnergy == 0.0) {
    r.assign(offsets, 0.0);
    return;
  }
  // A difference of prefix sums carries the rounding error of the sums, which grows with the signal: a stretch
  // more than 90 dB below the signal's average counts as silent instead of dividing one rounding error by
  // another.
  const double averageWindowEnergy = energyPrefix_.back() * static_cast<double>(pattern.size()) / signal.size();
  const double silentEnergy = 1e-9 * averageWindowEnergy;
  const double scale = 1.0 / static_cast<double>(fft_.Size());
  for (std::size_t j = 0; j < offsets; ++j) {
    const double windowEnergy = energyPrefix_[j + pattern.size()] - energyPrefix_[j];
    r[j] = windowEnergy > silentEnergy ? time[j] * scale / std::sqrt(patternEnergy * windowEnergy) : 0.0;
  }
}

double ParabolicOffset(std::span<const double> r, std::size_t index) {
  if (index == 0 || index + 1 >= r.size()) return 0.0;
  const double before = r[index - 1];
  const double at = r[index];
  const double after = r[index + 1];
  const double curvature = before - 2.0 * at + after;
  if (curvature >= 0.0) return 0.0;  // not a peak
  return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

}  // namespace sornel::analysis
