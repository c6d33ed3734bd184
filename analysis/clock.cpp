#include "analysis/clock.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace sornel::analysis {

namespace {

// A point this far from its group's line, in heard frames, was found at a wrong lag: the fit is made again
// without it. A good point lies within a few hundredths of a frame of the line.
constexpr double kOutlierFrames = 2.0;
// The two ends of a group must lie this far apart, in played frames, for it to tell a slope.
constexpr double kShortestSpanFrames = 1000.0;

struct Group {
  double meanPlayed = 0.0;
  double meanHeard = 0.0;
  std::vector<const LagPoint*> points;
};

std::map<int, Group> Groups(std::span<const LagPoint> points, const std::vector<bool>& used) {
  std::map<int, Group> groups;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (used[i]) groups[points[i].group].points.push_back(&points[i]);
  for (auto it = groups.begin(); it != groups.end();) {
    Group& g = it->second;
    double lowest = g.points.front()->playedFrame, highest = lowest;
    for (const LagPoint* p : g.points) {
      g.meanPlayed += p->playedFrame;
      g.meanHeard += p->heardFrame;
      lowest = std::min(lowest, p->playedFrame);
      highest = std::max(highest, p->playedFrame);
    }
    g.meanPlayed /= static_cast<double>(g.points.size());
    g.meanHeard /= static_cast<double>(g.points.size());
    it = g.points.size() < 2 || highest - lowest < kShortestSpanFrames ? groups.erase(it) : std::next(it);
  }
  return groups;
}

// The pooled within-group slope: Σ (t - t̄)(l - l̄) / Σ (t - t̄)².
std::optional<double> PooledSlope(const std::map<int, Group>& groups) {
  double products = 0.0, squares = 0.0;
  for (const auto& [id, g] : groups) {
    for (const LagPoint* p : g.points) {
      const double t = p->playedFrame - g.meanPlayed;
      products += t * (p->heardFrame - g.meanHeard);
      squares += t * t;
    }
  }
  if (!(squares > 0.0)) return std::nullopt;
  return products / squares;
}

}  // namespace

ClockFit FitClock(std::span<const LagPoint> points, double nominalHeardPerPlayed) {
  // One point left out at a time, the worst, while one lies off its line: a point found wrongly pulls the first fit
  // and with it the residuals of good points.
  std::vector<bool> used(points.size(), true);
  for (std::size_t round = 0; round <= points.size(); ++round) {
    const std::map<int, Group> groups = Groups(points, used);
    const std::optional<double> slope = PooledSlope(groups);
    if (!slope) return ClockFit{};
    ClockFit fit;
    fit.valid = true;
    fit.heardPerPlayed = *slope;
    fit.ppm = (*slope / nominalHeardPerPlayed - 1.0) * 1e6;
    const LagPoint* worst = nullptr;
    for (const auto& [id, g] : groups) {
      for (const LagPoint* p : g.points) {
        const double residual = std::fabs(p->heardFrame - g.meanHeard - *slope * (p->playedFrame - g.meanPlayed));
        ++fit.points;
        if (residual > fit.worstResidualFrames) {
          fit.worstResidualFrames = residual;
          worst = p;
        }
      }
    }
    if (fit.worstResidualFrames <= kOutlierFrames) return fit;
    used[static_cast<std::size_t>(worst - points.data())] = false;
  }
  return ClockFit{};
}

std::vector<float> ChangeClock(std::span<const float> heard, double rateHz, double ppm) {
  if (!(rateHz > 0.0)) throw std::invalid_argument("ChangeClock: the rate must be positive");
  if (ppm == 0.0) return {heard.begin(), heard.end()};
  const double fromHz = rateHz * (1.0 + ppm * 1e-6);
  const auto outFrames = static_cast<std::size_t>(std::llround(static_cast<double>(heard.size()) * rateHz / fromHz));
  std::vector<float> out(outFrames);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  quality.passband_end = 0.99;
  std::size_t done = 0;
  const soxr_error_t error = soxr_oneshot(fromHz, rateHz, 1, heard.data(), heard.size(), nullptr, out.data(), outFrames,
                                          &done, &io, &quality, nullptr);
  if (error) throw std::runtime_error(std::string("ChangeClock: libsoxr: ") + error);
  out.resize(done);
  return out;
}

}  // namespace sornel::analysis
