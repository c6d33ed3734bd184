#include "tests/measure/synthetic_room.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "analysis/fft.h"
#include "analysis/resample.h"

namespace sornel::test {

void Peaking(std::vector<float>& x, double rateHz, double hz, double q, double gainDb) {
  const double a = std::pow(10.0, gainDb / 40.0), w = 2 * std::numbers::pi * hz / rateHz;
  const double alpha = std::sin(w) / (2 * q);
  const double b0 = 1 + alpha * a, b1 = -2 * std::cos(w), b2 = 1 - alpha * a;
  const double a0 = 1 + alpha / a, a1 = -2 * std::cos(w), a2 = 1 - alpha / a;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float& s : x) {
    const double y = (b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1;
    x1 = s;
    y2 = y1;
    y1 = y;
    s = static_cast<float>(y);
  }
}

std::vector<float> Convolve(std::span<const float> signal, std::span<const float> impulse) {
  std::size_t size = 1024;
  while (size < 4 * impulse.size()) size *= 2;
  const std::size_t block = size - impulse.size() + 1;
  analysis::RealFft fft(size);
  std::fill(fft.Time().begin(), fft.Time().end(), 0.0);
  std::copy(impulse.begin(), impulse.end(), fft.Time().begin());
  fft.Forward();
  const std::vector<std::complex<double>> h(fft.Spectrum().begin(), fft.Spectrum().end());
  std::vector<double> out(signal.size() + size, 0.0);
  for (std::size_t start = 0; start < signal.size(); start += block) {
    std::fill(fft.Time().begin(), fft.Time().end(), 0.0);
    const std::size_t n = std::min(block, signal.size() - start);
    std::copy(signal.begin() + static_cast<std::ptrdiff_t>(start),
              signal.begin() + static_cast<std::ptrdiff_t>(start + n), fft.Time().begin());
    fft.Forward();
    for (std::size_t k = 0; k < h.size(); ++k) fft.Spectrum()[k] *= h[k];
    fft.Inverse();
    for (std::size_t i = 0; i < size; ++i) out[start + i] += fft.Time()[i] / static_cast<double>(size);
  }
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(signal.size())};
}

measure::RoomRecording Rig::Recording() const {
  measure::RoomRecording r;
  r.monitor = {monitor, layout.Channels(), conditions.sinkRateHz};
  r.monitorLayout = layout;
  r.mic = {mic, 1, conditions.micRateHz};
  r.quietFirst = static_cast<std::size_t>(0.2 * conditions.micRateHz);
  r.quietFrames = static_cast<std::size_t>(1.6 * conditions.micRateHz);
  r.order = order;
  return r;
}

Rig Build(const std::vector<Path>& paths, const Conditions& c) {
  Rig rig;
  rig.conditions = c;
  for (const Path& p : paths) rig.layout.slots.push_back(speakers::SpeakerNamed(p.name));
  rig.order = rig.layout.InTurn();
  const auto turn = static_cast<std::size_t>(c.turnSeconds * c.sinkRateHz);
  const auto quiet = static_cast<std::size_t>(kRigQuietSeconds * c.sinkRateHz);
  const std::size_t frames = quiet + turn * paths.size() + static_cast<std::size_t>(0.5 * c.sinkRateHz);
  const std::size_t channels = paths.size();
  rig.monitor.assign(frames * channels, 0.0f);
  std::vector<float> air(frames, 0.0f);
  for (std::size_t t = 0; t < rig.order.size(); ++t) {
    const auto slot = static_cast<std::size_t>(*rig.layout.SlotOf(rig.order[t]));
    const Path& p = paths[slot];
    std::vector<float> sent = PinkNoise(turn, c.seed + static_cast<uint32_t>(t));
    const std::size_t start = quiet + t * turn;
    for (std::size_t i = 0; i < turn; ++i) rig.monitor[(start + i) * channels + slot] = sent[i];
    if (p.peakHz) Peaking(sent, c.sinkRateHz, *p.peakHz, 4.0, 6.0);
    // The turn rings on after it: the rest of the recording is what the speaker's path gives of it.
    std::vector<float> played(frames - start, 0.0f);
    std::copy(sent.begin(), sent.end(), played.begin());
    if (!p.impulse.empty()) played = Convolve(played, p.impulse);
    const auto delay = static_cast<std::size_t>(std::lround(p.delaySeconds * c.sinkRateHz));
    for (std::size_t i = 0; start + i + delay < frames; ++i)
      air[start + i + delay] += static_cast<float>(p.gain * played[i]);
  }
  if (c.noiseDbfs) {
    const std::vector<float> noise = PinkNoise(frames, c.seed + 977);
    double power = 0.0;
    for (const float x : noise) power += static_cast<double>(x) * x;
    const double scale = std::pow(10.0, *c.noiseDbfs / 20.0) / std::sqrt(power / static_cast<double>(frames));
    for (std::size_t i = 0; i < frames; ++i) air[i] += static_cast<float>(scale * noise[i]);
  }
  rig.mic = analysis::Resample(air, 1, c.sinkRateHz, c.micRateHz * (1.0 + c.ppm * 1e-6));
  return rig;
}

}  // namespace sornel::test
