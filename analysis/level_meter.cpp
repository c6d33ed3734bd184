#include "analysis/level_meter.h"

#include <cmath>

#include "analysis/spectrum.h"

namespace sornel::analysis {

LevelMeter::LevelMeter(double rateHz, const MicCalibration* calibration, Weighting weighting)
    : rateHz_(rateHz), bins_(weighting, calibration) {}

void LevelMeter::Feed(std::span<const float> samples) {
  const std::size_t hop = kBlockFrames / 2;
  // The share of a block's power in the reading after one hop: exp(-hop / (rate · τ)) of the reading stays.
  const double keep = std::exp(-static_cast<double>(hop) / (rateHz_ * kSlowSeconds));
  for (const float sample : samples) {
    pending_.push_back(sample);
    if (pending_.size() < kBlockFrames) continue;
    const PowerSpectrum spectrum = EstimatePowerSpectrum(pending_, rateHz_);
    const double power = bins_.Power(spectrum);
    power_ = power_ ? keep * *power_ + (1.0 - keep) * power : power;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(hop));
  }
}

std::optional<double> LevelMeter::LevelDb() const {
  if (!power_) return std::nullopt;
  return 10.0 * std::log10(*power_);
}

}  // namespace sornel::analysis
