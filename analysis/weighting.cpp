#include "analysis/weighting.h"

#include <cmath>

namespace sornel::analysis {
namespace {

// The pole frequencies of the weightings, as the standard's formulas state them.
constexpr double kF1Hz = 20.598997;
constexpr double kF2Hz = 107.65265;
constexpr double kF3Hz = 737.86223;
constexpr double kF4Hz = 12194.217;

// The C weighting before normalisation: two poles at f1 (the low roll-off) and two at f4 (the high one).
double RawC(double hz) {
  const double f2 = hz * hz;
  return 20.0 * std::log10(kF4Hz * kF4Hz * f2 / ((f2 + kF1Hz * kF1Hz) * (f2 + kF4Hz * kF4Hz)));
}

// The A weighting before normalisation: C's poles, and one more each at f2 and f3 below 1 kHz.
double RawA(double hz) {
  const double f2 = hz * hz;
  return 20.0 * std::log10(kF4Hz * kF4Hz * f2 * f2 /
                           ((f2 + kF1Hz * kF1Hz) * std::sqrt(f2 + kF2Hz * kF2Hz) * std::sqrt(f2 + kF3Hz * kF3Hz) *
                            (f2 + kF4Hz * kF4Hz)));
}

}  // namespace

// The normalisation is the formula's own value at 1 kHz rather than the rounded constants the standard prints
// beside it (-0.062 dB for C, -2.000 dB for A), so that 1 kHz is 0 dB exactly and not to within a rounding.
double WeightingDb(Weighting weighting, double hz) {
  switch (weighting) {
    case Weighting::kC:
      return RawC(hz) - RawC(1000.0);
    case Weighting::kA:
      return RawA(hz) - RawA(1000.0);
    case Weighting::kZ:
      break;
  }
  return 0.0;
}

const char* WeightingName(Weighting weighting) {
  switch (weighting) {
    case Weighting::kC:
      return "C";
    case Weighting::kA:
      return "A";
    case Weighting::kZ:
      break;
  }
  return "Z";
}

}  // namespace sornel::analysis
