// The weightings against the standard's table: its values are the formulas at the exact third-octave centres
// (1000 · 10^(n/10) Hz), rounded to 0.1 dB, so the formulas must land within half that step of every entry.

#include "analysis/weighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using sornel::analysis::Weighting;
using sornel::analysis::WeightingDb;
using sornel::analysis::WeightingName;

namespace {

struct TableRow {
  const char* nominal;
  int n;  // the centre is 1000 · 10^(n/10) Hz
  double aDb;
  double cDb;
};

constexpr TableRow kTable[] = {
    {"10", -20, -70.4, -14.3}, {"12.5", -19, -63.4, -11.2}, {"16", -18, -56.7, -8.5},  {"20", -17, -50.5, -6.2},
    {"25", -16, -44.7, -4.4},  {"31.5", -15, -39.4, -3.0},  {"40", -14, -34.6, -2.0},  {"50", -13, -30.2, -1.3},
    {"63", -12, -26.2, -0.8},  {"80", -11, -22.5, -0.5},    {"100", -10, -19.1, -0.3}, {"125", -9, -16.1, -0.2},
    {"160", -8, -13.4, -0.1},  {"200", -7, -10.9, 0.0},     {"250", -6, -8.6, 0.0},    {"315", -5, -6.6, 0.0},
    {"400", -4, -4.8, 0.0},    {"500", -3, -3.2, 0.0},      {"630", -2, -1.9, 0.0},    {"800", -1, -0.8, 0.0},
    {"1k", 0, 0.0, 0.0},       {"1.25k", 1, 0.6, 0.0},      {"1.6k", 2, 1.0, -0.1},    {"2k", 3, 1.2, -0.2},
    {"2.5k", 4, 1.3, -0.3},    {"3.15k", 5, 1.2, -0.5},     {"4k", 6, 1.0, -0.8},      {"5k", 7, 0.5, -1.3},
    {"6.3k", 8, -0.1, -2.0},   {"8k", 9, -1.1, -3.0},       {"10k", 10, -2.5, -4.4},   {"12.5k", 11, -4.3, -6.2},
    {"16k", 12, -6.6, -8.5},   {"20k", 13, -9.3, -11.2},
};

TEST(Weighting, AAndCMatchTheStandardsTableAtEveryThirdOctaveCentreAndZIsFlat) {
  for (const TableRow& row : kTable) {
    SCOPED_TRACE(std::string(row.nominal) + " Hz");
    const double hz = 1000.0 * std::pow(10.0, row.n / 10.0);
    EXPECT_NEAR(WeightingDb(Weighting::kA, hz), row.aDb, 0.05);
    EXPECT_NEAR(WeightingDb(Weighting::kC, hz), row.cDb, 0.05);
    EXPECT_EQ(WeightingDb(Weighting::kZ, hz), 0.0);
  }
}

// Before they are normalised the formulas give about -2.00 dB (A) and -0.06 dB (C) at 1 kHz; a weighting that
// took off none, or the rounded constants printed beside the formulas, is not 0 there.
TEST(Weighting, IsZeroAtOneKilohertzExactlyAndNamedByItsLetter) {
  EXPECT_NEAR(WeightingDb(Weighting::kA, 1000.0), 0.0, 1e-12);
  EXPECT_NEAR(WeightingDb(Weighting::kC, 1000.0), 0.0, 1e-12);
  EXPECT_STREQ(WeightingName(Weighting::kZ), "Z");
  EXPECT_STREQ(WeightingName(Weighting::kC), "C");
  EXPECT_STREQ(WeightingName(Weighting::kA), "A");
}

}  // namespace
