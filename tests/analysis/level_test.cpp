// Levels in dB re full scale 1.0, the unit every figure of the check is in.

#include "analysis/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/analysis/test_signals.h"

using sornel::analysis::RmsDb;

namespace {

TEST(RmsDb, ASineOfAmplitudeAIsAOverRootTwo) {
  std::vector<float> sine(48000);
  for (std::size_t n = 0; n < sine.size(); ++n)
    sine[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0));
  EXPECT_NEAR(RmsDb(sine), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 1e-4);  // -9.03 dB
}

TEST(RmsDb, SixteenBitSamplesReadAsSOver32768KeepTheirDbfs) {
  // A square wave of ±10,362 is 20·log10(10362 / 32768) = -10.00 dBFS as 16-bit samples, and reads the same.
  std::vector<float> square(1000);
  for (std::size_t n = 0; n < square.size(); ++n) square[n] = (n % 2 ? 10362.0f : -10362.0f) / 32768.0f;
  EXPECT_NEAR(RmsDb(square), 20.0 * std::log10(10362.0 / 32768.0), 1e-9);
  EXPECT_NEAR(RmsDb(square), -10.0, 0.001);
}

TEST(RmsDb, SilenceAndNothingAreMinusInfinity) {
  const double minusInfinity = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(RmsDb(std::vector<float>(100, 0.0f)), minusInfinity);
  EXPECT_EQ(RmsDb({}), minusInfinity);
  // The smallest 16-bit step is far from silent.
  EXPECT_NEAR(RmsDb(std::vector<float>(100, 1.0f / 32768)), -90.31, 0.01);
}

TEST(LeakLevels, EveryChannelButTheSoundingOnesOverTheGivenFrames) {
  const std::size_t frames = 48000;
  // FL sounds; FR leaks at -40 dB from frame 1000 on; FC carries a click before frame 1000 only; the rest are 0.
  std::vector<float> fr = sornel::test::PinkishNoise(frames, 5, -40.0);
  for (std::size_t i = 0; i < 1000; ++i) fr[i] = 0.0f;
  std::vector<float> fc(frames, 0.0f);
  fc[10] = 0.9f;
  const std::vector<float> heard =
      sornel::test::Interleave({sornel::test::PinkishNoise(frames, 4), fr, fc, {}, {}, {}}, frames);
  const sornel::analysis::SignalView view{heard, 6, 48000.0};
  const int sounding[] = {0};

  const auto leaks = sornel::analysis::LeakLevels(view, sounding, 1000, frames - 1000);
  ASSERT_EQ(leaks.size(), 5u);
  EXPECT_EQ(leaks[0].channel, 1);
  const double frFrom1000 = RmsDb(std::span<const float>(fr).subspan(1000));
  EXPECT_NEAR(leaks[0].levelDb, frFrom1000, 1e-9);
  EXPECT_NEAR(leaks[0].levelDb, -40.0, 0.1);
  for (std::size_t i = 1; i < leaks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(leaks[i].channel, static_cast<int>(i) + 1);
    EXPECT_EQ(leaks[i].levelDb, -std::numeric_limits<double>::infinity());  // FC's click lies before the span
  }
  // Over the whole capture the click counts.
  EXPECT_GT(sornel::analysis::LeakLevels(view, sounding)[1].levelDb, -60.0);
}

}  // namespace
