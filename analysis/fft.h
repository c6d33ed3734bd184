#pragma once
// Real-input FFTs and the normalised cross-correlation built on them, shared by the measurements of this
// library (not part of its interface: the command and the tests use the measurements, not these).
//
// Threads: any thread. FFTW's planner keeps global state, so creating and destroying plans is serialised by a
// lock inside; transforms of different objects run concurrently.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace sornel::analysis {

// The smallest size of the form 2^a · 3^b · 5^c that is at least `minimumFrames` (FFTW is fastest there).
std::size_t FastFftSize(std::size_t minimumFrames);

// One FFT size with its own buffers and plans: Forward() takes Time() to Spectrum(), Inverse() takes
// Spectrum() back to Time() unnormalised (the result is `Size()` times the signal) and overwrites Spectrum().
class RealFft {
 public:
  explicit RealFft(std::size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t Size() const { return size_; }
  std::size_t Bins() const { return size_ / 2 + 1; }
  std::span<double> Time() { return {time_.get(), size_}; }
  std::span<std::complex<double>> Spectrum() { return {spectrum_.get(), Bins()}; }
  void Forward();
  void Inverse();

 private:
  struct FftwFree {
    void operator()(void* p) const;
  };
  struct Plans;

  std::size_t size_;
  std::unique_ptr<double, FftwFree> time_;
  std::unique_ptr<std::complex<double>, FftwFree> spectrum_;
  std::unique_ptr<Plans> plans_;
};

// Normalised cross-correlation of a pattern against a longer signal, at every offset where the whole pattern
// lies inside the signal: r[j] = Σ p[n]·s[j+n] / sqrt(Σ p[n]² · Σ s[j+n]²), for j = 0 … s.size() - p.size().
// r[j] is 1 where the signal is the pattern scaled by a positive gain, near 0 where the two are unrelated, and 0
// where either is silent. One object serves any signal up to `maxSignalFrames` long.
class Correlator {
 public:
  explicit Correlator(std::size_t maxSignalFrames);

  // Fills `r` (resized to signal.size() - pattern.size() + 1); empty when the pattern is longer than the
  // signal or empty. Throws std::length_error when the signal is longer than the object was made for.
  void Correlate(std::span<const float> pattern, std::span<const float> signal, std::vector<double>& r);

 private:
  RealFft fft_;
  std::vector<std::complex<double>> patternSpectrum_;
  std::vector<double> energyPrefix_;
};

// Where a peak of r sits between its neighbours, as a fraction in [-0.5, 0.5] to add to `index` (a parabola
// through r[index - 1], r[index], r[index + 1]; 0 at either end of r).
double ParabolicOffset(std::span<const double> r, std::size_t index);

}  // namespace sornel::analysis
