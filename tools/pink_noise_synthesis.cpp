#include "tools/pink_noise_synthesis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <thread>

namespace sornel {
namespace {

struct FftwfFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <typename T>
using FftwfArray = std::unique_ptr<T[], FftwfFree>;

template <typename T>
FftwfArray<T> AllocateFftwf(size_t count) {
  return FftwfArray<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * count)));
}

struct PlanDestroyer {
  void operator()(fftwf_plan p) const { fftwf_destroy_plan(p); }
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroyer>;

// Uniform in [0, 1) from the top 53 bits: the same on every platform, unlike the std distributions.
double UnitInterval(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// One channel's buffers. `spectrum` always holds the target magnitudes with the current phases.
struct Channel {
  FftwfArray<fftwf_complex> spectrum;
  FftwfArray<fftwf_complex> work;  // scratch: FFTW's complex-to-real transform overwrites its input
  FftwfArray<float> time;
};

class Synthesizer {
 public:
  explicit Synthesizer(const PinkSynthesisSettings& s) : s_(s), n_(static_cast<size_t>(s.frames)), bins_(n_ / 2 + 1) {
    magnitude_ = AllocateFftwf<float>(bins_);
    for (auto& c : channels_) {
      c.spectrum = AllocateFftwf<fftwf_complex>(bins_);
      c.work = AllocateFftwf<fftwf_complex>(bins_);
      c.time = AllocateFftwf<float>(n_);
    }
    // ESTIMATE plans never look at the data, and the same plans serve both channels through the
    // new-array execute functions (all arrays come from fftwf_malloc, so they share alignment).
    const int n = static_cast<int>(n_);
    toTime_.reset(fftwf_plan_dft_c2r_1d(n, channels_[0].work.get(), channels_[0].time.get(), FFTW_ESTIMATE));
    toSpectrum_.reset(fftwf_plan_dft_r2c_1d(n, channels_[0].time.get(), channels_[0].work.get(), FFTW_ESTIMATE));
  }

  std::vector<int16_t> Run(PinkSynthesisReport* report) {
    SetTargetMagnitudes();
    std::mt19937_64 rngs[2] = {std::mt19937_64(s_.seed), std::mt19937_64(s_.seed ^ 0x9e3779b97f4a7c15ULL)};
    for (int c = 0; c < 2; ++c) SetRandomPhases(channels_[c], rngs[c]);

    for (int round = 0; round < s_.rounds; ++round) {
      BothChannels([this](Channel& c) { ClipAndRestore(c); });
    }
    Decorrelate();
    PinkSynthesisReport local;
    BothChannels([this](Channel& c) { ToTime(c); });
    for (int c = 0; c < 2; ++c) {
      float peak = 0.0f;
      for (size_t i = 0; i < n_; ++i) peak = std::max(peak, std::fabs(channels_[c].time[i]));
      local.peakBeforeLimitRatio[c] = peak;
    }
    std::vector<int16_t> out(2 * n_);
    for (int c = 0; c < 2; ++c) local.samplesLimited += Quantise(channels_[c], c, out);
    local.startOffsetFrames = CutLoopAtOrdinaryStep(out);
    if (report) *report = local;
    return out;
  }

 private:
  bool InBand(size_t k) const {
    const double hz = static_cast<double>(k) * s_.sampleRateHz / static_cast<double>(n_);
    return k > 0 && 2 * k < n_ && hz >= s_.lowCutHz && hz <= s_.highCutHz;
  }

  // Power 1/f, scaled so the time signal FFTW's unnormalised inverse gives has an RMS of exactly 1:
  // its mean square is the sum over the full spectrum of |X_k|^2, each kept bin counting twice.
  void SetTargetMagnitudes() {
    double sum = 0.0;
    for (size_t k = 0; k < bins_; ++k) {
      if (InBand(k)) sum += 2.0 / static_cast<double>(k);
    }
    const double scale = 1.0 / std::sqrt(sum);
    for (size_t k = 0; k < bins_; ++k) {
      magnitude_[k] = InBand(k) ? static_cast<float>(scale / std::sqrt(static_cast<double>(k))) : 0.0f;
    }
  }

  void SetRandomPhases(Channel& c, std::mt19937_64& rng) {
    for (size_t k = 0; k < bins_; ++k) {
      // Draw for every bin, kept or not, so the band limits do not shift the sequence.
      const double phase = 2.0 * std::numbers::pi * UnitInterval(rng);
      c.spectrum[k][0] = static_cast<float>(magnitude_[k] * std::cos(phase));
      c.spectrum[k][1] = static_cast<float>(magnitude_[k] * std::sin(phase));
    }
  }

  void ToTime(Channel& c) {
    std::memcpy(c.work.get(), c.spectrum.get(), sizeof(fftwf_complex) * bins_);
    fftwf_execute_dft_c2r(toTime_.get(), c.work.get(), c.time.get());
  }

  // One round of peak limiting: clip the period in time, then put the exact target magnitudes back
  // under the phases the clipped signal has. Restoring the magnitudes lets the peaks grow back a
  // little, but less each round.
  void ClipAndRestore(Channel& c) {
    ToTime(c);
    const float limit = static_cast<float>(s_.clipRatio);
    for (size_t i = 0; i < n_; ++i) c.time[i] = std::clamp(c.time[i], -limit, limit);
    fftwf_execute_dft_r2c(toSpectrum_.get(), c.time.get(), c.work.get());
    for (size_t k = 0; k < bins_; ++k) {
      if (magnitude_[k] == 0.0f) continue;
      const double re = c.work[k][0];
      const double im = c.work[k][1];
      const double abs = std::hypot(re, im);
      if (abs == 0.0) continue;  // no phase to take: keep the previous one
      c.spectrum[k][0] = static_cast<float>(magnitude_[k] * re / abs);
      c.spectrum[k][1] = static_cast<float>(magnitude_[k] * im / abs);
    }
  }

  // Random phases leave a correlation of about 1/sqrt(effective bins), near 0.002 for 1/f power.
  // The correlation is the cross-power sum C = sum w_k cos(theta_k), theta_k the right-minus-left
  // phase and w_k = |L_k||R_k|. Turning each right bin by lambda * sin(theta_k) changes C by about
  // -lambda * sum w_k sin^2(theta_k), so a few Newton steps bring C to zero while the turns stay
  // tiny (milliradians) and every magnitude stays exact.
  void Decorrelate() {
    fftwf_complex* left = channels_[0].spectrum.get();
    fftwf_complex* right = channels_[1].spectrum.get();
    for (int step = 0; step < 4; ++step) {
      double cross = 0.0, slope = 0.0;
      for (size_t k = 0; k < bins_; ++k) {
        const std::complex<double> l(left[k][0], left[k][1]);
        const std::complex<double> r(right[k][0], right[k][1]);
        const double w = std::abs(l) * std::abs(r);
        if (w == 0.0) continue;
        const std::complex<double> rl = r * std::conj(l);
        cross += rl.real();
        slope += rl.imag() * rl.imag() / w;
      }
      if (slope == 0.0) return;
      const double lambda = cross / slope;
      for (size_t k = 0; k < bins_; ++k) {
        const std::complex<double> l(left[k][0], left[k][1]);
        const std::complex<double> r(right[k][0], right[k][1]);
        const double w = std::abs(l) * std::abs(r);
        if (w == 0.0) continue;
        const double turn = lambda * (r * std::conj(l)).imag() / w;
        const std::complex<double> turned = r * std::polar(1.0, turn);
        right[k][0] = static_cast<float>(turned.real());
        right[k][1] = static_cast<float>(turned.imag());
      }
    }
  }

  // Scales channel `c`'s time signal (RMS 1) to the target RMS, limits and rounds it into `out`.
  // The limited samples lose a little power, so the gain is corrected twice against the RMS of the
  // rounded samples. Gives the number of samples limited in the last pass.
  int64_t Quantise(const Channel& c, int channel, std::vector<int16_t>& out) {
    const double target_rms = 32768.0 * std::pow(10.0, s_.rmsDbfs / 20.0);
    double gain = target_rms;
    int64_t limited = 0;
    for (int pass = 0; pass < 3; ++pass) {
      limited = 0;
      double sum = 0.0;
      for (size_t i = 0; i < n_; ++i) {
        double v = std::nearbyint(static_cast<double>(c.time[i]) * gain);
        if (std::fabs(v) > s_.peakLimit) {
          v = std::copysign(static_cast<double>(s_.peakLimit), v);
          ++limited;
        }
        out[2 * i + static_cast<size_t>(channel)] = static_cast<int16_t>(v);
        sum += v * v;
      }
      gain *= target_rms / std::sqrt(sum / static_cast<double>(n_));
    }
    return limited;
  }

  // The period is circular, so any frame can be the first. Start at the first frame whose step
  // from its predecessor is at most the median step in both channels, so the loop seam is an
  // ordinary step. Rotating both channels together changes no magnitude and no correlation.
  int32_t CutLoopAtOrdinaryStep(std::vector<int16_t>& out) {
    int32_t median[2];
    for (int c = 0; c < 2; ++c) {
      std::vector<int32_t> steps(n_);
      for (size_t i = 0; i < n_; ++i) steps[i] = StepInto(out, i, c);
      std::nth_element(steps.begin(), steps.begin() + static_cast<ptrdiff_t>(n_ / 2), steps.end());
      median[c] = steps[n_ / 2];
    }
    for (size_t i = 0; i < n_; ++i) {
      if (StepInto(out, i, 0) <= median[0] && StepInto(out, i, 1) <= median[1]) {
        std::rotate(out.begin(), out.begin() + static_cast<ptrdiff_t>(2 * i), out.end());
        return static_cast<int32_t>(i);
      }
    }
    return 0;  // no such frame: keep the start; the generator's own seam check reports it
  }

  // |x[i] - x[i-1]| of one channel, the frame before 0 being the last.
  int32_t StepInto(const std::vector<int16_t>& out, size_t i, int channel) const {
    const size_t prev = (i == 0 ? n_ : i) - 1;
    return std::abs(static_cast<int32_t>(out[2 * i + static_cast<size_t>(channel)]) -
                    out[2 * prev + static_cast<size_t>(channel)]);
  }

  template <typename F>
  void BothChannels(F f) {
    std::thread right([&] { f(channels_[1]); });
    f(channels_[0]);
    right.join();
  }

  PinkSynthesisSettings s_;
  size_t n_;
  size_t bins_;
  FftwfArray<float> magnitude_;
  Channel channels_[2];
  Plan toTime_;
  Plan toSpectrum_;
};

}  // namespace

std::vector<int16_t> SynthesizeStereoPink(const PinkSynthesisSettings& settings, PinkSynthesisReport* report) {
  Synthesizer synthesizer(settings);
  return synthesizer.Run(report);
}

}  // namespace sornel
