// The per-band gain of a path: exact for a pure gain on a few seconds of noise, blind to a fraction of a frame of
// delay, and showing a filter in the bands where it acts.

#include "analysis/transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/resample.h"
#include "tests/analysis/test_signals.h"

using sornel::analysis::EstimateTransfer;
using sornel::analysis::TransferEstimate;
using sornel::test::PeriodicPinkNoise;
using sornel::test::PinkishNoise;

namespace {

const double kHalf = 20.0 * std::log10(0.5);  // -6.02 dB

struct GainCase {
  double rateHz;
  std::size_t segmentFrames;
  std::size_t segments;  // in 3 s
};

TEST(EstimateTransfer, APureGainOfAHalfIsMinusSixDbInEveryBandOnThreeSecondsOfNoise) {
  const GainCase cases[] = {
      {44100.0, 32768, 7},  // 1.35 Hz bins
      {48000.0, 32768, 7},  // 1.46 Hz bins
      {96000.0, 65536, 7},  // 1.46 Hz bins
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.rateHz);
    const std::vector<float> played = PinkishNoise(static_cast<std::size_t>(3 * c.rateHz), 11);
    const TransferEstimate t = EstimateTransfer(played, sornel::test::Scaled(played, 0.5f), c.rateHz);
    EXPECT_EQ(t.segmentFrames, c.segmentFrames);
    EXPECT_EQ(t.segments, c.segments);
    EXPECT_NEAR(t.resolutionHz, c.rateHz / static_cast<double>(c.segmentFrames), 1e-12);
    ASSERT_EQ(t.bandGainsDb.size(), 31u);
    for (std::size_t b = 0; b < t.bands.size(); ++b) {
      SCOPED_TRACE(t.bands[b].name);
      EXPECT_NEAR(t.bandGainsDb[b], kHalf, 0.01);
    }
    EXPECT_NEAR(t.broadbandGainDb, kHalf, 0.01);
    const auto range = sornel::analysis::GainRange(t);
    ASSERT_TRUE(range.valid);
    EXPECT_NEAR(range.minDb, kHalf, 0.01);
    EXPECT_NEAR(range.maxDb, kHalf, 0.01);
  }
}

TEST(EstimateTransfer, HalfAFrameOfDelayLeftOverFromAlignmentDoesNotBiasTheBands) {
  // The same periodic noise, once as played and once delayed exactly by a fraction of a frame, as a resampler in
  // the path would; after a whole-frame alignment up to half a frame is left.
  const double rateHz = 48000.0;
  for (const double delayFrames : {0.5, 7.5, 0.25}) {
    SCOPED_TRACE(delayFrames);
    const std::vector<float> played = PeriodicPinkNoise(3.0, rateHz, 21);
    const std::vector<float> heard = PeriodicPinkNoise(3.0, rateHz, 21, delayFrames);
    const auto lag = sornel::analysis::FindLag(std::span<const float>(played).first(48000), heard, 0, 100).lagFrames;
    EXPECT_LE(std::fabs(static_cast<double>(lag) - delayFrames), 0.5);
    const std::span<const float> aligned = std::span<const float>(heard).subspan(lag);
    const TransferEstimate t = EstimateTransfer(played, aligned, rateHz);
    for (std::size_t b = 0; b < t.bands.size(); ++b) {
      SCOPED_TRACE(t.bands[b].name);
      EXPECT_NEAR(t.bandGainsDb[b], 0.0, 0.01);
    }
    EXPECT_NEAR(t.broadbandGainDb, 0.0, 0.01);
  }
}

// |H|² of y[n] = y[n-1] + a·(x[n] - y[n-1]), the one-pole low-pass at `cornerHz`.
double OnePoleGainSquared(double hz, double cornerHz, double rateHz) {
  const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz / rateHz);
  const double w = 2.0 * std::numbers::pi * hz / rateHz;
  return a * a / (1.0 - 2.0 * (1.0 - a) * std::cos(w) + (1.0 - a) * (1.0 - a));
}

// The band's |H|² weighted as pink noise weights it (equal power per octave), in dB.
double PinkWeightedBandDb(double lowHz, double highHz, double cornerHz, double rateHz) {
  const int steps = 2000;
  double sum = 0.0;
  for (int i = 0; i < steps; ++i) {
    const double hz = lowHz * std::pow(highHz / lowHz, (i + 0.5) / steps);
    sum += OnePoleGainSquared(hz, cornerHz, rateHz);
  }
  return 10.0 * std::log10(sum / steps);
}

TEST(EstimateTransfer, AOnePoleLowPassShowsInTheTopBandsAndNowhereElse) {
  const double rateHz = 48000.0;
  const double cornerHz = 4000.0;
  const std::vector<float> played = PinkishNoise(3 * 48000, 31);
  const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz / rateHz);
  std::vector<float> heard(played.size());
  double y = 0.0;
  for (std::size_t n = 0; n < played.size(); ++n) heard[n] = static_cast<float>(y += a * (played[n] - y));

  const TransferEstimate t = EstimateTransfer(played, heard, rateHz);
  for (std::size_t b = 0; b < t.bands.size(); ++b) {
    SCOPED_TRACE(t.bands[b].name);
    EXPECT_NEAR(t.bandGainsDb[b], PinkWeightedBandDb(t.bands[b].lowHz, t.bands[b].highHz, cornerHz, rateHz), 0.05);
  }
  // What that means for a report: flat below 500 Hz, several dB down at the top.
  EXPECT_NEAR(t.bandGainsDb[14], 0.0, 0.1);  // "500"
  EXPECT_LT(t.bandGainsDb[29], -10.0);       // "16k"
  const auto range = sornel::analysis::GainRange(t);
  EXPECT_EQ(t.bands[range.minBand].name, "20k");
  EXPECT_NEAR(range.maxDb, 0.0, 0.01);
}

TEST(EstimateTransfer, AResamplersRollOffShowsInTheTwentyKilohertzBandOnly) {
  // Through 44.1 kHz and back, 48 kHz noise loses what lies above about 20.5 kHz: part of the 20k band (17.8 to
  // 22.4 kHz), nothing below it.
  const std::vector<float> played = PinkishNoise(3 * 48000, 35);
  const std::vector<float> heard =
      sornel::analysis::Resample(sornel::analysis::Resample(played, 1, 48000.0, 44100.0), 1, 44100.0, 48000.0);
  const TransferEstimate t = EstimateTransfer(played, heard, 48000.0);
  for (std::size_t b = 0; b + 1 < t.bands.size(); ++b) {
    SCOPED_TRACE(t.bands[b].name);
    EXPECT_NEAR(t.bandGainsDb[b], 0.0, 0.01);
  }
  EXPECT_LT(t.bandGainsDb.back(), -1.0);
  EXPECT_GT(t.bandGainsDb.back(), -6.0);
}

TEST(EstimateTransfer, SilenceHeardIsMinusInfinityAndNothingPlayedHasNoFigure) {
  const std::vector<float> played = PinkishNoise(48000, 41);
  const std::vector<float> silence(48000, 0.0f);
  const TransferEstimate deaf = EstimateTransfer(played, silence, 48000.0);
  for (const double gain : deaf.bandGainsDb) EXPECT_EQ(gain, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(deaf.broadbandGainDb, -std::numeric_limits<double>::infinity());

  const TransferEstimate mute = EstimateTransfer(silence, played, 48000.0);
  for (const double gain : mute.bandGainsDb) EXPECT_TRUE(std::isnan(gain));
  EXPECT_FALSE(sornel::analysis::GainRange(mute).valid);
}

TEST(EstimateTransfer, ShortSignalsGetShorterSegmentsAndTooShortOnesNoEstimate) {
  const std::vector<float> played = PinkishNoise(1000, 51);
  const std::vector<float> heard = sornel::test::Scaled(played, 0.5f);
  const TransferEstimate t = EstimateTransfer(played, heard, 48000.0);
  EXPECT_EQ(t.segmentFrames, 512u);  // 93.75 Hz bins: the bottom bands hold none
  EXPECT_EQ(t.segments, 2u);
  EXPECT_TRUE(std::isnan(t.bandGainsDb.front()));
  EXPECT_NEAR(t.bandGainsDb.back(), kHalf, 0.01);
  EXPECT_NEAR(t.broadbandGainDb, kHalf, 0.01);

  const TransferEstimate none = EstimateTransfer(std::span<const float>(played).first(255), heard, 48000.0);
  EXPECT_EQ(none.segments, 0u);
  EXPECT_TRUE(std::isnan(none.broadbandGainDb));
}

}  // namespace
