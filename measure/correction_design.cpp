#include "measure/correction_design.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <span>
#include <string>

#include "analysis/weighting.h"

namespace sornel::measure {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRateWhenUnnamedHz = 48000.0;

// The bands a level is taken over, by their exact centres (those of 500 Hz to 2 kHz, and of 31.5 to 80 Hz).
constexpr double kMainLowCentreHz = 490.0;
constexpr double kMainHighCentreHz = 2050.0;
constexpr double kLfeLowCentreHz = 30.0;
constexpr double kLfeHighCentreHz = 82.0;
// A third octave's edges around its centre (IEC 61260 base 10).
const double kHalfBand = std::pow(10.0, 0.05);

// The fine grid's step, and the grids the equaliser's effect outside its range is held on: the fine grid for an
// octave on either side, where a filter's skirt is largest, then twelve points an octave up to 20 kHz.
constexpr double kOutsideNearOctaves = 1.0;
constexpr int kOutsideFarPointsPerOctave = 12;
constexpr double kHighestHeldHz = 20000.0;

// The cost's weights: a dip counts half as much as a peak (a boost is the lesser remedy); a peak past kFlatDb
// counts kPeakPastFlatWeight times more per dB squared; every penalty (the equaliser's change outside its range,
// its joint boost or cut past their bounds) kPenaltyWeight times a deviation's.
constexpr double kDipWeight = 0.5;
constexpr double kPeakPastFlatWeight = 8.0;
constexpr double kPenaltyWeight = 400.0;
// The penalties start a little inside kOutsideChangeDb and kFlatWithinDb, so that rounding leaves them within.
constexpr double kOutsideHeldDb = kOutsideChangeDb - 0.1;
constexpr double kHeldWithinDb = kFlatWithinDb - 0.1;

// The coordinate search's first and finest steps: the centre in octaves, the Q in octaves of Q, the gain in dB.
// While filters are still being placed it stops at the coarser kPlacingSteps; the last refinement goes down to
// kFinestSteps.
constexpr std::array<double, 3> kFirstSteps = {1.0 / 24.0, 0.25, 0.5};
constexpr std::array<double, 3> kPlacingSteps = {1.0 / 192.0, 1.0 / 64.0, 0.05};
constexpr std::array<double, 3> kFinestSteps = {1.0 / 1536.0, 1.0 / 512.0, 0.005};
constexpr int kMostSweeps = 400;
// A filter that lowers the cost by less than this is not worth its place: a deviation of 1 dB over a twelfth of an
// octave.
constexpr double kLeastCostGain = 4.0;

// What the files write (measure/correction.h).
double RoundTo(double value, double step) { return std::round(value / step) * step + 0.0; }
double RoundDownTo(double value, double step) { return std::floor(value / step + 1e-9) * step + 0.0; }

double PowerOf(double db) { return std::pow(10.0, db / 10.0); }
double DbOf(double power) { return 10.0 * std::log10(power); }

bool InRange(double hz, double lowHz, double highHz) { return hz >= lowHz && hz <= highHz; }

// A biquad's power gain as a function of frequency, |H|² = (n0 + n1 cos w + n2 cos 2w) / (d0 + d1 cos w + d2 cos 2w),
// from the cookbook's peaking coefficients. PipeWire's bq_peaking passes a centre at or above the Nyquist frequency
// (or at 0) unchanged, and is a plain gain for a Q of 0.
struct PowerTerms {
  double n0 = 1.0, n1 = 0.0, n2 = 0.0;
  double d0 = 1.0, d1 = 0.0, d2 = 0.0;
};

PowerTerms Terms(const PeakingFilter& filter, double rateHz) {
  PowerTerms t;
  const double a = std::pow(10.0, filter.gainDb / 40.0);
  if (filter.hz <= 0.0 || filter.hz >= rateHz / 2.0) return t;
  if (filter.q <= 0.0) {
    t.n0 = a * a * a * a;
    return t;
  }
  const double w0 = 2.0 * kPi * filter.hz / rateHz;
  const double alpha = std::sin(w0) / (2.0 * filter.q);
  const double c = std::cos(w0);
  const double b0 = 1.0 + alpha * a, b1 = -2.0 * c, b2 = 1.0 - alpha * a;
  const double a0 = 1.0 + alpha / a, a1 = -2.0 * c, a2 = 1.0 - alpha / a;
  t.n0 = b0 * b0 + b1 * b1 + b2 * b2;
  t.n1 = 2.0 * (b0 * b1 + b1 * b2);
  t.n2 = 2.0 * b0 * b2;
  t.d0 = a0 * a0 + a1 * a1 + a2 * a2;
  t.d1 = 2.0 * (a0 * a1 + a1 * a2);
  t.d2 = 2.0 * a0 * a2;
  return t;
}

// A frequency with what a biquad's power gain needs of it.
struct Point {
  double hz = 0.0;
  double cosW = 1.0;
  double cos2W = 1.0;
};

Point PointAt(double hz, double rateHz) {
  const double w = 2.0 * kPi * hz / rateHz;
  return {hz, std::cos(w), std::cos(2.0 * w)};
}

double PowerAt(const PowerTerms& t, const Point& p) {
  return (t.n0 + t.n1 * p.cosW + t.n2 * p.cos2W) / (t.d0 + t.d1 * p.cosW + t.d2 * p.cos2W);
}

// Filters run one after the other: their gains in dB add.
class FilterSet {
 public:
  FilterSet(const std::vector<PeakingFilter>& filters, double rateHz) : rateHz_(rateHz) {
    for (const PeakingFilter& f : filters) terms_.push_back(Terms(f, rateHz));
  }
  double Db(double hz) const {
    const Point p = PointAt(hz, rateHz_);
    double power = 1.0;
    for (const PowerTerms& t : terms_) power *= PowerAt(t, p);
    return DbOf(power);
  }

 private:
  double rateHz_;
  std::vector<PowerTerms> terms_;
};

double FiltersDb(const std::vector<PeakingFilter>& filters, double hz, double rateHz) {
  return FilterSet(filters, rateHz).Db(hz);
}

// The filters' largest gain together at any frequency: the best of a grid of 96 points an octave from 1 Hz to the
// Nyquist frequency and of the filters' centres, made exact by a golden-section search around each of the best few.
double LargestFiltersDb(const std::vector<PeakingFilter>& filters, double rateHz) {
  if (filters.empty()) return 0.0;
  const FilterSet set(filters, rateHz);
  const double nyquist = rateHz / 2.0;
  std::vector<std::pair<double, double>> samples;  // (log2 Hz, dB)
  for (double octave = 0.0; std::exp2(octave) < nyquist; octave += 1.0 / 96.0)
    samples.emplace_back(octave, set.Db(std::exp2(octave)));
  for (const PeakingFilter& f : filters)
    if (f.hz > 1.0 && f.hz < nyquist) samples.emplace_back(std::log2(f.hz), set.Db(f.hz));
  std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // A peaking filter is exactly 0 dB at 0 Hz and at the Nyquist frequency.
  double largest = 0.0;
  const std::size_t refined = std::min<std::size_t>(samples.size(), 4);
  for (std::size_t s = 0; s < refined; ++s) {
    const double centre = samples[s].first;
    double lo = centre - 1.0 / 96.0, hi = std::min(centre + 1.0 / 96.0, std::log2(nyquist) - 1e-9);
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    auto at = [&](double octave) { return set.Db(std::exp2(octave)); };
    double x1 = hi - ratio * (hi - lo), x2 = lo + ratio * (hi - lo);
    double f1 = at(x1), f2 = at(x2);
    for (int i = 0; i < 60; ++i) {
      if (f1 > f2) {
        hi = x2, x2 = x1, f2 = f1;
        x1 = hi - ratio * (hi - lo), f1 = at(x1);
      } else {
        lo = x1, x1 = x2, f1 = f2;
        x2 = lo + ratio * (hi - lo), f2 = at(x2);
      }
    }
    largest = std::max({largest, samples[s].second, f1, f2});
  }
  return largest;
}

// A filter's effect over a third octave of pink noise around `centreHz`: its power gain averaged over the band in
// equal steps of log frequency, in dB.
double BandEffectDb(const std::vector<PeakingFilter>& filters, double centreHz, double rateHz) {
  if (filters.empty()) return 0.0;
  const FilterSet set(filters, rateHz);
  constexpr int kSteps = 16;
  const double low = std::log2(centreHz / kHalfBand), high = std::log2(centreHz * kHalfBand);
  double sum = 0.0;
  for (int i = 0; i < kSteps; ++i) {
    const double hz = std::exp2(low + (high - low) * (i + 0.5) / kSteps);
    if (hz >= rateHz / 2.0) return DbOf(std::max(sum, 1e-30) / std::max(i, 1));
    sum += PowerOf(set.Db(hz));
  }
  return DbOf(sum / kSteps);
}

// A speaker's third-octave level over the bands whose centres lie in [lowHz, highHz], the filters' effect added, in
// dB re the microphone's full scale: the power mean of its bands' levels. Nothing without a figure there.
std::optional<double> LevelOver(const SpeakerFigures& s, double lowHz, double highHz,
                                const std::vector<PeakingFilter>& filters, double rateHz) {
  double power = 0.0;
  int count = 0;
  for (const BandFigure& band : s.bands) {
    if (!band.db || !InRange(band.centreHz, lowHz, highHz)) continue;
    power += PowerOf(*band.db + BandEffectDb(filters, band.centreHz, rateHz));
    ++count;
  }
  if (count == 0) return std::nullopt;
  return DbOf(power / count) + s.bandReferenceDb;
}

// The C-weighted power sum of the 31 equal-power third octaves from 20 Hz to 20 kHz, in dB re one of them: each
// band's weighting averaged over it in equal steps of log frequency.
double CWeightedThirdOctavesDb() {
  static const double sum = [] {
    double total = 0.0;
    for (int n = -17; n <= 13; ++n) {
      const double centre = 1000.0 * std::pow(10.0, n / 10.0);
      constexpr int kSteps = 32;
      double band = 0.0;
      for (int i = 0; i < kSteps; ++i) {
        const double hz = centre / kHalfBand * std::pow(kHalfBand * kHalfBand, (i + 0.5) / kSteps);
        band += PowerOf(analysis::WeightingDb(analysis::Weighting::kC, hz));
      }
      total += band / kSteps;
    }
    return DbOf(total);
  }();
  return sum;
}

// The LFE's own level, in dB re its bands' reference: over its fine points across the bands of 31.5 to 80 Hz, the
// level L they have in power once the equaliser has cut every peak to within kFlatDb of L (the fixed point of
// L = mean(min(point, L + kFlatDb)), reached from their plain mean down; a dip stays as it is, as the equaliser
// leaves it). Their plain mean would stand a broad mode's lift above the rest, which would then count as a dip.
// Their bands' mean where it has no fine response there.
double LfeOwnLevel(const SpeakerFigures& s) {
  std::vector<double> powers;
  for (const FinePoint& p : s.fine)
    if (p.db && InRange(p.hz, kLfeLowCentreHz / kHalfBand, kLfeHighCentreHz * kHalfBand))
      powers.push_back(PowerOf(*p.db));
  if (powers.empty()) {
    const std::optional<double> level = LevelOver(s, kLfeLowCentreHz, kLfeHighCentreHz, {}, kRateWhenUnnamedHz);
    return level ? *level - s.bandReferenceDb : 0.0;
  }
  double level = 0.0;
  for (const double p : powers) level += p;
  level /= static_cast<double>(powers.size());
  const double flat = PowerOf(kFlatDb);
  for (int i = 0; i < 100; ++i) {
    double cut = 0.0;
    for (const double p : powers) cut += std::min(p, level * flat);
    cut /= static_cast<double>(powers.size());
    const bool settled = level - cut < level * 1e-6;
    level = cut;
    if (settled) break;
  }
  return DbOf(level);
}

// ---- The equaliser of one speaker.

// What one speaker's equaliser is designed against: the points of its range with a figure and their deviation from
// flat (its fine response less its own level), and the points whose response it holds.
struct EqProblem {
  double rateHz = kRateWhenUnnamedHz;
  double lowHz = 0.0;
  double highHz = 0.0;
  std::vector<Point> fit;
  std::vector<double> deviation;  // per fit point, dB
  // Per fit point, whether it lies in a null: a run of points under flat that reaches deeper than kDipCountsToDb.
  // A boost there earns nothing; a cut there costs.
  std::vector<bool> null;
  // Per fit point, whether the one before it on the grid is its neighbour (no gap of points without a figure or
  // left alone between them).
  std::vector<bool> joined;
  std::vector<Point> held;  // outside the range and in the ranges left alone
};

// A filter as the search moves it: log2 of its centre, log2 of its Q, its gain.
struct Params {
  double octave = 0.0;
  double logQ = 0.0;
  double gainDb = 0.0;
};

PeakingFilter FilterOf(const Params& p) { return {std::exp2(p.octave), std::exp2(p.logQ), p.gainDb}; }

// The cost of a response left and of an equaliser's shape, as correction_design.h describes it: `d` the point's
// deviation, `eq` the equaliser's gain there. In a null only a cut counts (it deepens the null), never a boost.
// A cut that takes a peak's point more than kHeldWithinDb under flat, or any point more than kOutsideHeldDb deeper
// than it was (or than kFlatWithinDb under flat), and a boost that takes a point more than kHeldWithinDb over flat,
// cost as a penalty.
double DeviationCost(double d, double eq, bool null) {
  const double r = d + eq;
  double cost = 0.0;
  if (null) {
    const double cut = d + std::min(eq, 0.0);
    cost = kDipWeight * cut * cut;
  } else {
    const double counted = std::max(r, kDipCountsToDb);
    const double past = std::max(0.0, std::fabs(counted) - kFlatDb);
    cost = (r >= 0.0 ? 1.0 : kDipWeight) * (counted * counted + kPeakPastFlatWeight * past * past);
  }
  double moved = 0.0;
  if (eq < 0.0) {
    const double floor = d >= 0.0 ? -kHeldWithinDb : std::min(d, -kFlatWithinDb) - kOutsideHeldDb;
    moved = std::clamp(floor - r, 0.0, -eq);
  } else {
    moved = std::clamp(r - kHeldWithinDb, 0.0, eq);
  }
  return cost + kPenaltyWeight * moved * moved;
}

double BoundsPenalty(double eqDb) {
  const double over = std::max(0.0, eqDb - kLargestBoostDb) + std::max(0.0, kDeepestCutDb - eqDb);
  return kPenaltyWeight * over * over;
}

double HeldPenalty(double eqDb) {
  const double over = std::max(0.0, std::fabs(eqDb) - kOutsideHeldDb);
  return kPenaltyWeight * over * over + BoundsPenalty(eqDb);
}

// The filters being designed, with each one's gain in dB at every fit and held point kept, so that a change of one
// filter costs one filter's evaluation.
class EqSearch {
 public:
  explicit EqSearch(const EqProblem& problem)
      : problem_(problem), fitSum_(problem.fit.size(), 0.0), heldSum_(problem.held.size(), 0.0) {
    cost_ = CostOf_(nullptr, 0);
  }

  std::size_t Count() const { return params_.size(); }
  const Params& At(std::size_t i) const { return params_[i]; }
  double Cost() const { return cost_; }
  // The equaliser's gain at fit point k.
  double FitDb(std::size_t k) const { return fitSum_[k]; }

  void Add(const Params& p) {
    params_.push_back(p);
    fitDb_.emplace_back(problem_.fit.size(), 0.0);
    heldDb_.emplace_back(problem_.held.size(), 0.0);
    Evaluate_(p, scratchFit_, scratchHeld_);
    Swap_(params_.size() - 1, p);
  }

  void RemoveLast() {
    const std::size_t last = params_.size() - 1;
    for (std::size_t k = 0; k < fitSum_.size(); ++k) fitSum_[k] -= fitDb_[last][k];
    for (std::size_t k = 0; k < heldSum_.size(); ++k) heldSum_[k] -= heldDb_[last][k];
    params_.pop_back();
    fitDb_.pop_back();
    heldDb_.pop_back();
    cost_ = CostOf_(nullptr, 0);
  }

  // Filter i moved to `p`, kept where that lowers the cost.
  bool TryMove(std::size_t i, const Params& p) {
    Evaluate_(p, scratchFit_, scratchHeld_);
    const double cost = CostOf_(&fitDb_[i], i);
    if (cost >= cost_ - 1e-12) return false;
    Swap_(i, p);
    return true;
  }

  // The joint refinement: a bounded coordinate search over every filter's centre, Q and gain, each step halved
  // once a sweep over them all finds nothing better, down to `finest`.
  void Refine(std::array<double, 3> steps, const std::array<double, 3>& finest) {
    const double lowOctave = std::log2(problem_.lowHz), highOctave = std::log2(problem_.highHz);
    const double lowLogQ = std::log2(kLowestQ), highLogQ = std::log2(kHighestQ);
    for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
      bool moved = false;
      for (std::size_t i = 0; i < params_.size(); ++i) {
        for (int which = 0; which < 3; ++which) {
          for (const double sign : {1.0, -1.0}) {
            Params p = params_[i];
            double& value = which == 0 ? p.octave : which == 1 ? p.logQ : p.gainDb;
            const double before = value;
            value += sign * steps[which];
            if (which == 0) value = std::clamp(value, lowOctave, highOctave);
            if (which == 1) value = std::clamp(value, lowLogQ, highLogQ);
            if (which == 2) value = std::clamp(value, kDeepestCutDb, kLargestBoostDb);
            if (value == before) continue;
            if (TryMove(i, p)) {
              moved = true;
              break;
            }
          }
        }
      }
      if (moved) continue;
      bool finer = false;
      for (int which = 0; which < 3; ++which) {
        if (steps[which] > finest[which]) {
          steps[which] /= 2.0;
          finer = true;
        }
      }
      if (!finer) break;
    }
  }

 private:
  void Evaluate_(const Params& p, std::vector<double>& fit, std::vector<double>& held) const {
    const PowerTerms t = Terms(FilterOf(p), problem_.rateHz);
    fit.resize(problem_.fit.size());
    held.resize(problem_.held.size());
    for (std::size_t k = 0; k < fit.size(); ++k) fit[k] = DbOf(PowerAt(t, problem_.fit[k]));
    for (std::size_t k = 0; k < held.size(); ++k) held[k] = DbOf(PowerAt(t, problem_.held[k]));
  }

  // The cost with filter i's gains `replaced` by the scratch ones (none: as it stands).
  double CostOf_(const std::vector<double>* replaced, std::size_t i) const {
    double cost = 0.0;
    for (std::size_t k = 0; k < fitSum_.size(); ++k) {
      const double eq = replaced ? fitSum_[k] - fitDb_[i][k] + scratchFit_[k] : fitSum_[k];
      cost += DeviationCost(problem_.deviation[k], eq, problem_.null[k]) + BoundsPenalty(eq);
    }
    for (std::size_t k = 0; k < heldSum_.size(); ++k) {
      const double eq = replaced ? heldSum_[k] - heldDb_[i][k] + scratchHeld_[k] : heldSum_[k];
      cost += HeldPenalty(eq);
    }
    return cost;
  }

  void Swap_(std::size_t i, const Params& p) {
    for (std::size_t k = 0; k < fitSum_.size(); ++k) fitSum_[k] += scratchFit_[k] - fitDb_[i][k];
    for (std::size_t k = 0; k < heldSum_.size(); ++k) heldSum_[k] += scratchHeld_[k] - heldDb_[i][k];
    fitDb_[i].swap(scratchFit_);
    heldDb_[i].swap(scratchHeld_);
    params_[i] = p;
    cost_ = CostOf_(nullptr, 0);
  }

  const EqProblem& problem_;
  std::vector<Params> params_;
  std::vector<std::vector<double>> fitDb_, heldDb_;
  std::vector<double> fitSum_, heldSum_;
  std::vector<double> scratchFit_, scratchHeld_;
  double cost_ = 0.0;
};

// How much a fit point's deviation asks for a filter: a peak by its height while cuts are left, a dip (not a null)
// by its depth, weighted as the cost weighs it, while boosts are left.
double Urge(const EqSearch& search, const EqProblem& problem, std::size_t k) {
  const double eq = search.FitDb(k);
  const double r = problem.deviation[k] + eq;
  if (r > 0.0) return eq > kDeepestCutDb + 0.5 ? r : 0.0;
  if (problem.null[k] || r < kDipCountsToDb || eq > kLargestBoostDb - 0.5) return 0.0;
  return -r * kDipWeight;
}

// A filter for the deviation at fit point k: centred there, its gain the deviation's, its Q from the width between
// the points where the deviation has fallen to half (the cookbook's bandwidth between half-gain points).
Params FilterFor(const EqSearch& search, const EqProblem& problem, std::size_t k) {
  auto left = [&](std::size_t j) { return problem.deviation[j] + search.FitDb(j); };
  const double r = left(k);
  auto beyondHalf = [&](std::size_t j) { return r > 0.0 ? left(j) <= r / 2.0 : left(j) >= r / 2.0; };
  const double octave = std::log2(problem.fit[k].hz);
  auto edge = [&](int direction) -> std::optional<double> {
    std::size_t j = k;
    while (true) {
      const std::size_t next = direction < 0 ? j - 1 : j + 1;
      if (direction < 0 && (j == 0 || !problem.joined[j])) return std::nullopt;
      if (direction > 0 && (next >= problem.fit.size() || !problem.joined[next])) return std::nullopt;
      if (beyondHalf(next)) {
        // Where between j and next the deviation crosses half, in octaves from the centre.
        const double a = left(j) - r / 2.0, b = left(next) - r / 2.0;
        const double t = a == b ? 0.5 : a / (a - b);
        const double at =
            std::log2(problem.fit[j].hz) + t * (std::log2(problem.fit[next].hz) - std::log2(problem.fit[j].hz));
        return std::fabs(at - octave);
      }
      j = next;
    }
  };
  const std::optional<double> below = edge(-1), above = edge(+1);
  double bandwidth = 2.0;  // octaves, where neither side falls to half within the range
  if (below && above)
    bandwidth = *below + *above;
  else if (below || above)
    bandwidth = 2.0 * (below ? *below : *above);
  bandwidth = std::max(bandwidth, 1.0 / 48.0);
  const double q = std::sqrt(std::exp2(bandwidth)) / (std::exp2(bandwidth) - 1.0);
  Params p;
  p.octave = octave;
  p.logQ = std::log2(std::clamp(q, kLowestQ, kHighestQ));
  p.gainDb = std::clamp(-r, kDeepestCutDb, kLargestBoostDb);
  return p;
}

// The points of `fine` in [lowHz, highHz] with a figure and outside the ranges left alone, their deviation from
// `levelDb`; the held points outside the range and in the ranges left alone.
EqProblem Problem(const std::vector<FinePoint>& fine, double levelDb, double lowHz, double highHz,
                  const std::vector<FrequencyRange>& leaveAlone, double rateHz) {
  EqProblem problem;
  problem.rateHz = rateHz;
  problem.lowHz = lowHz;
  problem.highHz = highHz;
  auto leftAlone = [&](double hz) {
    return std::any_of(leaveAlone.begin(), leaveAlone.end(),
                       [hz](const FrequencyRange& r) { return InRange(hz, r.lowHz, r.highHz); });
  };
  bool previousFit = false;
  for (const FinePoint& point : fine) {
    const bool inRange = InRange(point.hz, lowHz, highHz);
    const bool fits = inRange && point.db && !leftAlone(point.hz);
    if (fits) {
      problem.fit.push_back(PointAt(point.hz, rateHz));
      problem.deviation.push_back(*point.db - levelDb);
      problem.joined.push_back(previousFit);
    } else if (inRange && leftAlone(point.hz)) {
      problem.held.push_back(PointAt(point.hz, rateHz));
    }
    previousFit = fits;
  }
  // The nulls: runs of joined points more than kFlatWithinDb under flat whose deepest point passes kDipCountsToDb.
  problem.null.assign(problem.fit.size(), false);
  for (std::size_t k = 0; k < problem.fit.size();) {
    if (problem.deviation[k] >= -kFlatWithinDb) {
      ++k;
      continue;
    }
    std::size_t end = k + 1;
    double deepest = problem.deviation[k];
    while (end < problem.fit.size() && problem.joined[end] && problem.deviation[end] < -kFlatWithinDb)
      deepest = std::min(deepest, problem.deviation[end++]);
    if (deepest < kDipCountsToDb) std::fill(problem.null.begin() + k, problem.null.begin() + end, true);
    k = end;
  }
  // Outside: the fine grid for an octave on either side, then coarser up to 20 kHz.
  const double step = 1.0 / kFinePointsPerOctave;
  for (double octave = std::log2(kFineLowestHz); octave < std::log2(lowHz); octave += step)
    problem.held.push_back(PointAt(std::exp2(octave), rateHz));
  const double top = std::min(kHighestHeldHz, rateHz / 2.0 * 0.999);
  for (double octave = std::log2(highHz) + step; std::exp2(octave) < top;) {
    problem.held.push_back(PointAt(std::exp2(octave), rateHz));
    octave += octave < std::log2(highHz) + kOutsideNearOctaves ? step : 1.0 / kOutsideFarPointsPerOctave;
  }
  return problem;
}

std::vector<PeakingFilter> DesignEq(const EqProblem& problem, int mostFilters) {
  EqSearch search(problem);
  while (static_cast<int>(search.Count()) < mostFilters && !problem.fit.empty()) {
    std::size_t worst = 0;
    double urge = 0.0;
    for (std::size_t k = 0; k < problem.fit.size(); ++k) {
      const double u = Urge(search, problem, k);
      if (u > urge) urge = u, worst = k;
    }
    if (urge <= kFlatDb) break;
    const double before = search.Cost();
    search.Add(FilterFor(search, problem, worst));
    search.Refine(kFirstSteps, kPlacingSteps);
    if (search.Cost() > before - kLeastCostGain) {
      search.RemoveLast();
      break;
    }
  }
  if (search.Count() > 0) search.Refine(kPlacingSteps, kFinestSteps);
  std::vector<PeakingFilter> filters;
  for (std::size_t i = 0; i < search.Count(); ++i) {
    PeakingFilter f = FilterOf(search.At(i));
    f.hz = RoundTo(f.hz, 0.1);
    f.q = RoundTo(f.q, 0.01);
    f.gainDb = RoundTo(f.gainDb, 0.1);
    if (f.gainDb != 0.0) filters.push_back(f);
  }
  std::sort(filters.begin(), filters.end(), [](const auto& a, const auto& b) { return a.hz < b.hz; });
  return filters;
}

// The filters' joint boost and cut within their bounds on the fine grid once rounded: the filter that gives most
// where a bound is passed gives 0.1 dB less until it is not.
void KeepWithinBounds(std::vector<PeakingFilter>& filters, double rateHz) {
  for (int round = 0; round < 400 && !filters.empty(); ++round) {
    double worstOver = 0.0, worstHz = 0.0;
    const FilterSet set(filters, rateHz);
    for (double octave = std::log2(kFineLowestHz); std::exp2(octave) < rateHz / 2.0; octave += 1.0 / 96.0) {
      const double eq = set.Db(std::exp2(octave));
      const double over = std::max(eq - kLargestBoostDb, kDeepestCutDb - eq);
      if (over > worstOver) worstOver = over, worstHz = std::exp2(octave);
    }
    if (worstOver <= 1e-9) return;
    const bool boost = FiltersDb(filters, worstHz, rateHz) > 0.0;
    PeakingFilter* most = nullptr;
    double mostDb = 0.0;
    for (PeakingFilter& f : filters) {
      const double db = PeakingGainDb(f, worstHz, rateHz);
      if (boost ? db > mostDb : db < mostDb) most = &f, mostDb = db;
    }
    if (!most) return;
    most->gainDb = RoundTo(most->gainDb + (boost ? -0.1 : 0.1), 0.1);
  }
}

// Runs of the fit points for which `left` holds, as ranges with the largest deviation in them.
void AddRuns(const EqProblem& problem, const std::vector<double>& leftDb, LeftAloneReason reason,
             const std::function<bool(double)>& left, std::vector<LeftAlone>& out) {
  std::optional<LeftAlone> run;
  for (std::size_t k = 0; k <= problem.fit.size(); ++k) {
    const bool in = k < problem.fit.size() && left(leftDb[k]) && (!run || problem.joined[k]);
    if (in) {
      if (!run) run = LeftAlone{problem.fit[k].hz, problem.fit[k].hz, reason, leftDb[k]};
      run->highHz = problem.fit[k].hz;
      if (std::fabs(leftDb[k]) > std::fabs(run->deviationDb)) run->deviationDb = leftDb[k];
      continue;
    }
    if (run) out.push_back(*run);
    run.reset();
    if (k < problem.fit.size() && left(leftDb[k])) --k;  // a gap ended the run: this point starts the next
  }
}

struct SpeakerEq {
  std::vector<PeakingFilter> filters;
  std::vector<LeftAlone> leftAlone;
};

// A speaker's equaliser over the range it may work in, and what it leaves alone there and why.
SpeakerEq DesignSpeakerEq(const SpeakerFigures& s, const CorrectionOptions& options, double rate) {
  SpeakerEq eq;
  const bool lfe = speakers::IsLfe(s.speaker);
  double low = options.eqRange.lowHz, high = options.eqRange.highHz;
  if (lfe) low = std::max(low, kLfeEqLowHz), high = std::min(high, kLfeEqHighHz);
  std::vector<FrequencyRange> asked;
  for (const auto& [speaker, ranges] : options.leaveAlone)
    if (speaker == s.speaker) asked.insert(asked.end(), ranges.begin(), ranges.end());
  for (const FrequencyRange& r : asked) eq.leftAlone.push_back({r.lowHz, r.highHz, LeftAloneReason::kAsked, 0.0});
  if (low >= high) return eq;

  // Flat at the speaker's own level: 0 dB re its 500 Hz to 2 kHz for a main, the LFE's as LfeOwnLevel finds it.
  const double own = lfe ? LfeOwnLevel(s) : 0.0;
  const EqProblem problem = Problem(s.fine, own, low, high, asked, rate);
  eq.filters = DesignEq(problem, options.eqFilters);
  KeepWithinBounds(eq.filters, rate);

  // What is left: the points without a figure, the dips, the peaks no filter was left for.
  std::vector<double> leftDb(problem.fit.size());
  for (std::size_t k = 0; k < problem.fit.size(); ++k)
    leftDb[k] = problem.deviation[k] + FiltersDb(eq.filters, problem.fit[k].hz, rate);
  std::optional<LeftAlone> unmeasured;
  for (const FinePoint& point : s.fine) {
    const bool missing = InRange(point.hz, low, high) && !point.db;
    if (missing) {
      if (!unmeasured) unmeasured = LeftAlone{point.hz, point.hz, LeftAloneReason::kUnmeasured, 0.0};
      unmeasured->highHz = point.hz;
    } else if (unmeasured) {
      eq.leftAlone.push_back(*unmeasured);
      unmeasured.reset();
    }
  }
  if (unmeasured) eq.leftAlone.push_back(*unmeasured);
  if (s.fine.empty()) eq.leftAlone.push_back({low, high, LeftAloneReason::kUnmeasured, 0.0});
  AddRuns(
      problem, leftDb, LeftAloneReason::kDip, [](double db) { return db < -kFlatWithinDb; }, eq.leftAlone);
  AddRuns(
      problem, leftDb, LeftAloneReason::kOutOfFilters, [](double db) { return db > kFlatWithinDb; }, eq.leftAlone);
  std::sort(eq.leftAlone.begin(), eq.leftAlone.end(),
            [](const LeftAlone& a, const LeftAlone& b) { return a.lowHz < b.lowHz; });
  return eq;
}

}  // namespace

double PeakingGainDb(const PeakingFilter& filter, double hz, double rateHz) {
  return DbOf(PowerAt(Terms(filter, rateHz), PointAt(hz, rateHz)));
}

double ChannelGainDb(const Correction& correction, const ChannelCorrection& channel, double hz) {
  return correction.preampDb + channel.gainDb + FiltersDb(channel.filters, hz, correction.rateHz);
}

double LargestChannelGainDb(const Correction& correction, const ChannelCorrection& channel) {
  return correction.preampDb + channel.gainDb + LargestFiltersDb(channel.filters, correction.rateHz);
}

std::vector<std::optional<double>> PlanLevels(const Measurement& m, const LevelOptions& options,
                                              const std::vector<std::vector<PeakingFilter>>& filters, double rateHz) {
  static const std::vector<PeakingFilter> kNone;
  auto filtersOf = [&](std::size_t i) -> const std::vector<PeakingFilter>& {
    return i < filters.size() ? filters[i] : kNone;
  };
  const double rate = rateHz > 0.0 ? rateHz : kRateWhenUnnamedHz;
  std::vector<std::optional<double>> levels(m.speakers.size());
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    const SpeakerFigures& s = m.speakers[i];
    if (!s.heard) continue;
    levels[i] = speakers::IsLfe(s.speaker) ? LevelOver(s, kLfeLowCentreHz, kLfeHighCentreHz, filtersOf(i), rate)
                                           : LevelOver(s, kMainLowCentreHz, kMainHighCentreHz, filtersOf(i), rate);
  }

  // The level every main speaker is brought to over 500 Hz to 2 kHz: the quietest's, or the target's.
  std::optional<double> mains;
  if (options.targetSpl) {
    for (const SpeakerFigures& s : m.speakers) {
      if (!s.heard || !s.splC) continue;
      mains = *options.targetSpl - CWeightedThirdOctavesDb() - (*s.splC - s.levelC);
      break;
    }
  } else {
    for (std::size_t i = 0; i < m.speakers.size(); ++i)
      if (levels[i] && !speakers::IsLfe(m.speakers[i].speaker))
        mains = std::min(mains.value_or(*levels[i]), *levels[i]);
  }

  std::vector<std::optional<double>> trims(m.speakers.size());
  if (!mains) return trims;
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    if (!levels[i]) continue;
    const double wanted = speakers::IsLfe(m.speakers[i].speaker) ? *mains + options.lfeGainDb : *mains;
    trims[i] = wanted - *levels[i];
  }
  return trims;
}

namespace {

// Headroom: what a channel could give at most, with its gain up to 0 dB where it needs more (the rest on its
// amplifier), sets the preamp; then each channel's gain is its level as far as the preamp leaves room for it.
void SetHeadroom(const std::vector<double>& largestBoost, Correction& c) {
  double largest = 0.0;
  for (std::size_t k = 0; k < c.channels.size(); ++k)
    largest = std::max(largest, std::min(c.channels[k].levelDb, 0.0) + largestBoost[k]);
  c.preampDb = RoundDownTo(-largest, 0.1);
  for (std::size_t k = 0; k < c.channels.size(); ++k) {
    ChannelCorrection& channel = c.channels[k];
    const double room = RoundDownTo(-c.preampDb - largestBoost[k], 0.01);
    channel.gainDb = std::min(channel.levelDb, room);
    // Rounding may leave a hair over 0 dB: a hundredth less.
    while (LargestChannelGainDb(c, channel) > 0.0) channel.gainDb = RoundTo(channel.gainDb - 0.01, 0.01);
    channel.amplifierDb = RoundTo(channel.levelDb - channel.gainDb, 0.01);
  }
}

}  // namespace

Correction DesignCorrection(const Measurement& m, const CorrectionOptions& options) {
  Correction c;
  c.sinkName = m.sinkName;
  c.sinkDescription = m.sinkDescription;
  c.rateHz = m.sinkRateHz > 0 ? m.sinkRateHz : static_cast<unsigned>(kRateWhenUnnamedHz);
  c.micSource = m.micSource;
  c.calibration = m.calibration;
  const double rate = c.rateHz;

  // Every speaker's equaliser first (its level depends on it), in the measurement's order.
  std::vector<std::vector<PeakingFilter>> filters(m.speakers.size());
  std::vector<std::vector<LeftAlone>> leftAlone(m.speakers.size());
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    if (!m.speakers[i].heard) continue;
    SpeakerEq eq = DesignSpeakerEq(m.speakers[i], options, rate);
    filters[i] = std::move(eq.filters);
    leftAlone[i] = std::move(eq.leftAlone);
  }
  const std::vector<std::optional<double>> trims = PlanLevels(m, options.levels, filters, rate);

  // The farthest speaker heard is not delayed.
  double farthestMs = 0.0;
  for (const SpeakerFigures& s : m.speakers)
    if (s.heard) farthestMs = std::max(farthestMs, s.delayMs);

  // The channels in the sink's order.
  std::vector<speakers::Speaker> order;
  for (const std::string& channel : m.sinkChannels) order.push_back(speakers::SpeakerNamed(channel).value_or(-1));
  if (m.sinkChannels.empty())
    for (const SpeakerFigures& s : m.speakers) order.push_back(s.speaker);
  std::vector<double> largestBoost;
  for (const speakers::Speaker speaker : order) {
    ChannelCorrection channel;
    channel.speaker = speaker;
    double boost = 0.0;
    for (std::size_t i = 0; i < m.speakers.size(); ++i) {
      const SpeakerFigures& s = m.speakers[i];
      if (s.speaker != speaker || !s.heard) continue;
      channel.measured = true;
      channel.levelDb = RoundTo(trims[i].value_or(0.0), 0.01);
      channel.delayFrames = static_cast<int>(std::lround((farthestMs - s.delayMs) * rate / 1000.0));
      channel.delayMs = channel.delayFrames * 1000.0 / rate;
      channel.filters = filters[i];
      channel.leftAlone = leftAlone[i];
      boost = LargestFiltersDb(channel.filters, rate);
    }
    largestBoost.push_back(boost);
    c.channels.push_back(channel);
  }

  SetHeadroom(largestBoost, c);
  return c;
}

}  // namespace sornel::measure
