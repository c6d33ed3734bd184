// Finding where the played signal starts in a capture: exact whole-frame lags whatever the gain, a peak that tells
// a match from unrelated sound, and a search that stays inside the range it is given.

#include "analysis/alignment.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/analysis/test_signals.h"

using sornel::analysis::Alignment;
using sornel::analysis::FindLag;
using sornel::analysis::kMinAlignedPeak;
using sornel::test::Delayed;
using sornel::test::PinkishNoise;
using sornel::test::Scaled;

namespace {

constexpr std::size_t kRateHz = 48000;
constexpr std::size_t kTwoSeconds = 2 * kRateHz;

struct LagCase {
  std::size_t delayFrames;
  float gain;
};

TEST(FindLag, FindsTheExactLagAtAnyGainAnywhereInTheRange) {
  const std::vector<float> played = PinkishNoise(48000, 1);
  const std::span<const float> start = std::span<const float>(played).first(48000);
  const LagCase cases[] = {
      {7, 1.0f},            // the smallest latency worth telling from none
      {0, 1.0f},            // the range's first lag
      {4410, 0.5f},         // -6 dB: the peak is normalised
      {30011, 0.01f},       // -40 dB
      {kTwoSeconds, 1.0f},  // the range's last lag
  };
  for (const LagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.delayFrames << " frames at gain " << c.gain);
    // The capture runs a little past the played span, with more noise after it (the next pass, say).
    std::vector<float> heard = Delayed(Scaled(played, c.gain), c.delayFrames);
    const std::vector<float> after = PinkishNoise(10000, 2);
    heard.insert(heard.end(), after.begin(), after.end());
    const Alignment a = FindLag(start, heard, 0, kTwoSeconds);
    EXPECT_EQ(a.lagFrames, c.delayFrames);
    EXPECT_GT(a.peak, 0.999);
  }
}

TEST(FindLag, APathThatAddsNoiseStillPeaksClearlyAboveTheThreshold) {
  const std::vector<float> played = PinkishNoise(48000, 3);
  std::vector<float> heard = Delayed(played, 1234);
  const std::vector<float> hiss = PinkishNoise(heard.size(), 4, -30.0);  // 20 dB below the signal
  for (std::size_t i = 0; i < heard.size(); ++i) heard[i] += hiss[i];
  const Alignment a = FindLag(played, heard, 0, kTwoSeconds);
  EXPECT_EQ(a.lagFrames, 1234u);
  EXPECT_GT(a.peak, 0.99);  // 1 / sqrt(1 + 0.01)
  EXPECT_LT(a.peak, 0.999);
}

TEST(FindLag, UnrelatedSoundAndSilenceAreNotFound) {
  const std::vector<float> played = PinkishNoise(48000, 5);
  const Alignment unrelated = FindLag(played, PinkishNoise(3 * 48000, 6), 0, kTwoSeconds);
  EXPECT_LT(unrelated.peak, kMinAlignedPeak);
  const Alignment silent = FindLag(played, std::vector<float>(3 * 48000, 0.0f), 0, kTwoSeconds);
  EXPECT_EQ(silent.peak, 0.0);
  // The other side of the recording (an independent noise) is no match either: a swapped channel is not found.
  const Alignment otherSide = FindLag(played, Delayed(PinkishNoise(48000, 7), 100), 0, kTwoSeconds);
  EXPECT_LT(otherSide.peak, kMinAlignedPeak);
}

TEST(FindLag, OnlyLagsInTheRangeWithTheWholePlayedStretchInsideTheCaptureAreSearched) {
  const std::vector<float> played = PinkishNoise(4800, 8);
  const std::vector<float> heard = Delayed(played, 5000);  // ends right where the played stretch does
  EXPECT_EQ(FindLag(played, heard, 0, 10000).lagFrames, 5000u);
  EXPECT_EQ(FindLag(played, heard, 5000, 5000).lagFrames, 5000u);  // a range of one lag
  // A range that stops well short of the true lag finds no match (pink noise stays alike over a few frames, so
  // a lag next to the true one would still match).
  EXPECT_LT(FindLag(played, heard, 0, 2000).peak, kMinAlignedPeak);
  // Past lag 5000 the played stretch would run beyond the capture's end: nothing is left to search.
  EXPECT_EQ(FindLag(played, heard, 5001, 10000).peak, 0.0);
  EXPECT_EQ(FindLag(played, std::vector<float>(100, 0.1f), 0, 10000).peak, 0.0);  // shorter than what is looked for
  EXPECT_EQ(FindLag(played, heard, 6000, 5000).peak, 0.0);                        // an empty range
}

}  // namespace
