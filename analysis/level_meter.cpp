#include "analysis/level_meter.h"

#include <cmath>

#include "analysis/spectrum.h"

namespace sornel::analysis {

LevelMeter::LevelMeter(double rateHz, const MicCalibration* calibration, Weighting weighting)
    : rateHz_(rateHz), factors_(kBlockFrames / 2 + 1, 0.0) {
  // The weighted range is IEC 61672's, 10 Hz to 20 kHz.
  const double resolution = rateHz / static_cast<double>(kBlockFrames);
  for (std::size_t k = 1; k < factors_.size(); ++k) {
    const double hz = static_cast<double>(k) * resolution;
    if (hz < 10.0 || hz > 20000.0) continue;
    double db = WeightingDb(weighting, hz);
    if (calibration) db -= calibration->DbAt(hz);
    factors_[k] = std::pow(10.0, db / 10.0);
  }
}

void LevelMeter::Feed(std::span<const float> samples) {
  const std::size_t hop = kBlockFrames / 2;
  // The share of a block's power in the reading after one hop: exp(-hop / (rate · τ)) of the reading stays.
  const double keep = std::exp(-static_cast<double>(hop) / (rateHz_ * kSlowSeconds));
  for (const float sample : samples) {
    pending_.push_back(sample);
    if (pending_.size() < kBlockFrames) continue;
    const PowerSpectrum spectrum = EstimatePowerSpectrum(pending_, rateHz_);
    double power = 0.0;
    for (std::size_t k = 0; k < spectrum.meanSquare.size() && k < factors_.size(); ++k)
      power += spectrum.meanSquare[k] * factors_[k];
    power_ = power_ ? keep * *power_ + (1.0 - keep) * power : power;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(hop));
  }
}

std::optional<double> LevelMeter::LevelDb() const {
  if (!power_) return std::nullopt;
  return 10.0 * std::log10(*power_);
}

}  // namespace sornel::analysis
