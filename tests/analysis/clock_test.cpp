// Two clocks told apart from where stretches were found, and a recording brought onto the other's clock.
#include "analysis/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/alignment.h"
#include "analysis/resample.h"
#include "tests/analysis/test_signals.h"

namespace sornel::analysis {
namespace {

// Points of three groups, each with an offset of its own (a speaker's delay), on a line of slope `ratio`.
std::vector<LagPoint> Points(double ratio) {
  std::vector<LagPoint> points;
  const double offsets[] = {1000.0, 1013.5, 990.25};
  for (int group = 0; group < 3; ++group)
    for (int j = 0; j < 4; ++j) {
      const double played = 100000.0 * group + 30000.0 * j;
      points.push_back({played, offsets[group] + ratio * played, group});
    }
  return points;
}

TEST(FitClock, TheSlopeWithinGroupsWhateverTheirOffsetsAndAWrongPointLeftOut) {
  const double nominal = 48000.0 / 44100.0;
  const double ratio = nominal * (1.0 + 150e-6);
  std::vector<LagPoint> points = Points(ratio);
  ClockFit fit = FitClock(points, nominal);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.ppm, 150.0, 1e-6);
  EXPECT_NEAR(fit.heardPerPlayed, ratio, 1e-12);
  EXPECT_EQ(fit.points, points.size());

  // A stretch found at a wrong lag (a reflection's, a frame of noise) is left out, and the rest fit as before.
  points[5].heardFrame += 40.0;
  fit = FitClock(points, nominal);
  EXPECT_NEAR(fit.ppm, 150.0, 1e-6);
  EXPECT_EQ(fit.points, points.size() - 1);

  // A group of one point tells no slope; with no group of two there is no fit.
  const std::vector<LagPoint> lonely = {{0.0, 10.0, 0}, {50000.0, 60010.0, 1}};
  EXPECT_FALSE(FitClock(lonely, 1.0).valid);
}

TEST(ChangeClock, ARecordingOfAFastClockComesBackOntoTheOther) {
  const double rate = 48000.0;
  const std::vector<float> played = test::PinkishNoise(20 * 48000, 4);
  // The microphone's crystal 200 ppm fast: it records 1.0002 frames for every one played.
  const std::vector<float> heard = Resample(played, 1, rate, rate * (1.0 + 200e-6));
  const std::vector<float> back = ChangeClock(heard, rate, 200.0);
  for (const std::size_t at : {48000u, 18 * 48000u}) {
    const std::span<const float> stretch = std::span<const float>(played).subspan(at, 48000);
    const Alignment before = FindLag(stretch, heard, at - 500, at + 5000);
    const Alignment after = FindLag(stretch, back, at - 500, at + 500);
    EXPECT_GT(static_cast<double>(before.lagFrames) - static_cast<double>(at), 0.0002 * at);
    EXPECT_NEAR(static_cast<double>(after.lagFrames) + after.lagFraction, static_cast<double>(at), 0.01);
    EXPECT_GT(after.peak, 0.99);
  }
  EXPECT_EQ(ChangeClock(heard, rate, 0.0), heard);
}

}  // namespace
}  // namespace sornel::analysis
