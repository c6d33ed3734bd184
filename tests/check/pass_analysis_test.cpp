// One pass put together, on captures made in code the way a sink would deliver them: its own rate, its own
// channels, a latency before the sound and some sound or silence after it.

#include "check/pass_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "analysis/resample.h"
#include "tests/analysis/test_signals.h"

using sornel::analysis::SignalView;
using sornel::check::AnalysePass;
using sornel::check::HeardCapture;
using sornel::check::PassAnalysis;
using sornel::check::PassSides;
using sornel::check::SideAnalysis;
using sornel::check::SinkSampleFormat;
using sornel::test::Interleave;
using sornel::test::PinkishNoise;

namespace {

const double kMinusInfinity = -std::numeric_limits<double>::infinity();

// What the engine sends for the recording: stereo floats at 44.1 kHz, sides independent, -10 dB each.
std::vector<float> PlayedStereo(std::size_t frames, PassSides sides) {
  return Interleave({sides == PassSides::kRightOnly ? std::vector<float>{} : PinkishNoise(frames, 101),
                     sides == PassSides::kLeftOnly ? std::vector<float>{} : PinkishNoise(frames, 102)},
                    frames);
}

std::vector<float> Side(const std::vector<float>& stereo, int side) {
  std::vector<float> out;
  for (std::size_t i = static_cast<std::size_t>(side); i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

// A side heard through a path that is a pure gain (in dB) at every frequency the recording holds; its level
// differs from the played one by `levelDifferenceDb`.
void ExpectCleanSide(const SideAnalysis& s, std::size_t lagFrames, double gainDb, double levelDifferenceDb) {
  ASSERT_TRUE(s.meantToSound);
  ASSERT_TRUE(s.aligned);
  EXPECT_EQ(s.alignment.lagFrames, lagFrames);
  EXPECT_NEAR(s.levelDifferenceDb, levelDifferenceDb, 0.001);
  EXPECT_NEAR(s.expectedLevelDb, -10.0, 0.01);
  ASSERT_TRUE(s.bandGainRange.valid);
  EXPECT_NEAR(s.bandGainRange.minDb, gainDb, 0.01);
  EXPECT_NEAR(s.bandGainRange.maxDb, gainDb, 0.01);
  EXPECT_NEAR(s.transfer.broadbandGainDb, gainDb, 0.01);
  EXPECT_EQ(s.continuity.gaps + s.continuity.framesMissing + s.continuity.framesExtra, 0u);
}

TEST(AnalysePass, ATransparentSixteenBitPathIsBitExactOnBothSides) {
  const std::size_t frames = 4 * 44100;
  const std::vector<float> played = PlayedStereo(frames, PassSides::kBoth);
  // The sink stores each float as 16 bits; the capture starts 7 frames early and runs on in silence.
  std::vector<float> stored;
  for (const float x : played) stored.push_back(sornel::check::StoredSample(x, SinkSampleFormat::kSigned16));
  std::vector<float> heard = sornel::test::Delayed(stored, 2 * 7);
  heard.resize(heard.size() + 2 * 4410, 0.0f);
  const HeardCapture capture{{heard, 2, 44100.0}, 0, 1, SinkSampleFormat::kSigned16};

  const PassAnalysis a = AnalysePass({played, 2, 44100.0}, PassSides::kBoth, capture);
  for (const SideAnalysis* s : {&a.left, &a.right}) {
    ExpectCleanSide(*s, 7, 0.0, 0.0);
    EXPECT_EQ(s->measuredFrames, frames);
    ASSERT_TRUE(s->bitExact.has_value());
    EXPECT_TRUE(s->bitExact->Exact());
    EXPECT_EQ(s->bitExact->comparedFrames, frames);
  }
  EXPECT_EQ(a.left.heardChannel, 0);
  EXPECT_EQ(a.right.heardChannel, 1);
  EXPECT_TRUE(a.leaks.empty());

  // One sample one step off on the right, and the right side says where.
  heard[2 * (7 + 30000) + 1] += 1.0f / 32768;
  const PassAnalysis off = AnalysePass({played, 2, 44100.0}, PassSides::kBoth, capture);
  EXPECT_TRUE(off.left.bitExact->Exact());
  ASSERT_FALSE(off.right.bitExact->Exact());
  EXPECT_EQ(off.right.bitExact->differingFrames, 1u);
  EXPECT_EQ(off.right.bitExact->firstDifferingFrame, 30000u);
}

TEST(AnalysePass, AGainOfAHalfIsMinusSixDbInLevelBandsAndBroadband) {
  const std::size_t frames = 4 * 44100;
  const std::vector<float> played = PlayedStereo(frames, PassSides::kBoth);
  const std::vector<float> heard = sornel::test::Delayed(sornel::test::Scaled(played, 0.5f), 2 * 2000);
  const HeardCapture capture{{heard, 2, 44100.0}, 0, 1, SinkSampleFormat::kFloat32};
  const PassAnalysis a = AnalysePass({played, 2, 44100.0}, PassSides::kBoth, capture);
  const double half = 20.0 * std::log10(0.5);
  for (const SideAnalysis* s : {&a.left, &a.right}) {
    ExpectCleanSide(*s, 2000, half, half);
    EXPECT_NEAR(s->levelDb, -10.0 + half, 0.01);
    ASSERT_TRUE(s->bitExact.has_value());
    EXPECT_FALSE(s->bitExact->Exact());
  }
}

TEST(AnalysePass, ALeftOnlyPassOnASixChannelSinkAtAnotherRateFindsALeakOnTheRight) {
  // A 5.1 sink at 48 kHz, channels FL FR FC LFE RL RR; the left side is heard 100 ms late on FL, the right
  // channel carries a leak at -40 dB, the others nothing.
  const std::size_t frames = 3 * 44100;
  const std::vector<float> played = PlayedStereo(frames, PassSides::kLeftOnly);
  const std::vector<float> left48 = sornel::analysis::Resample(Side(played, 0), 1, 44100.0, 48000.0);
  const std::size_t latency = 4800;
  const std::size_t heardFrames = latency + left48.size() + 4800;
  const std::vector<float> heard = Interleave(
      {sornel::test::Delayed(left48, latency), PinkishNoise(heardFrames, 103, -40.0), {}, {}, {}, {}}, heardFrames);
  const HeardCapture capture{{heard, 6, 48000.0}, 0, 1, SinkSampleFormat::kSigned16};

  const PassAnalysis a = AnalysePass({played, 2, 44100.0}, PassSides::kLeftOnly, capture);
  EXPECT_EQ(a.heardRateHz, 48000.0);
  // The test noise reaches 22 kHz; the rate change leaves out what lies above 20 kHz, and the heard level is
  // that much below the played span's own (about 0.03 dB; the recording itself stops at 19 kHz).
  const double bandLimitDb = sornel::analysis::RmsDb(left48) - sornel::analysis::RmsDb(Side(played, 0));
  EXPECT_LT(bandLimitDb, 0.0);
  EXPECT_GT(bandLimitDb, -0.05);
  ExpectCleanSide(a.left, latency, 0.0, bandLimitDb);
  EXPECT_EQ(a.left.measuredFrames, left48.size());
  EXPECT_FALSE(a.left.bitExact.has_value());  // the rates differ: not applicable
  EXPECT_EQ(a.left.transfer.bands.size(), 31u);
  EXPECT_FALSE(a.right.meantToSound);
  EXPECT_FALSE(a.right.aligned);
  EXPECT_EQ(a.right.heardChannel, 1);

  ASSERT_EQ(a.leaks.size(), 5u);  // every channel but FL
  EXPECT_EQ(a.leaks[0].channel, 1);
  EXPECT_NEAR(a.leaks[0].levelDb, -40.0, 0.1);
  for (std::size_t i = 1; i < a.leaks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.leaks[i].channel, static_cast<int>(i) + 1);
    EXPECT_EQ(a.leaks[i].levelDb, kMinusInfinity);
  }
}

TEST(AnalysePass, ARightOnlyPassOnASinkWhoseFrontChannelsAreNotFirst) {
  // A sink whose map puts FR at index 3 and FL at 2; the right side is heard there, nothing elsewhere.
  const std::size_t frames = 3 * 44100;
  const std::vector<float> played = PlayedStereo(frames, PassSides::kRightOnly);
  const std::vector<float> heard = Interleave({{}, {}, {}, sornel::test::Delayed(Side(played, 1), 300)}, frames + 300);
  const HeardCapture capture{{heard, 4, 44100.0}, 2, 3, std::nullopt};
  const PassAnalysis a = AnalysePass({played, 2, 44100.0}, PassSides::kRightOnly, capture);
  EXPECT_FALSE(a.left.meantToSound);
  ExpectCleanSide(a.right, 300, 0.0, 0.0);
  EXPECT_EQ(a.right.heardChannel, 3);
  EXPECT_FALSE(a.right.bitExact.has_value());  // the sink's format is not known
  ASSERT_EQ(a.leaks.size(), 3u);
  EXPECT_EQ(a.leaks[2].channel, 2);  // FL
  EXPECT_EQ(a.leaks[2].levelDb, kMinusInfinity);
}

TEST(AnalysePass, SwappedSidesAndASilentCaptureAreNotAligned) {
  const std::size_t frames = 3 * 44100;
  const std::vector<float> played = PlayedStereo(frames, PassSides::kBoth);
  // Left heard on FR and right on FL.
  const std::vector<float> swapped = Interleave({Side(played, 1), Side(played, 0)}, frames);
  const PassAnalysis s =
      AnalysePass({played, 2, 44100.0}, PassSides::kBoth, HeardCapture{{swapped, 2, 44100.0}, 0, 1, std::nullopt});
  EXPECT_FALSE(s.left.aligned);
  EXPECT_FALSE(s.right.aligned);
  EXPECT_LT(s.left.alignment.peak, sornel::analysis::kMinAlignedPeak);

  // Nothing heard at all: nothing aligned, and the leaks are measured over the whole capture.
  const std::vector<float> silence(6 * frames, 0.0f);
  const PassAnalysis q =
      AnalysePass({played, 2, 44100.0}, PassSides::kLeftOnly, HeardCapture{{silence, 6, 44100.0}, 0, 1, std::nullopt});
  EXPECT_FALSE(q.left.aligned);
  EXPECT_EQ(q.left.alignment.peak, 0.0);
  ASSERT_EQ(q.leaks.size(), 5u);
  EXPECT_EQ(q.leaks[0].levelDb, kMinusInfinity);
}

TEST(AnalysePass, RefusesCapturesItCannotReadAsAPass) {
  const std::vector<float> played = PlayedStereo(4410, PassSides::kBoth);
  const std::vector<float> heard(6 * 4410, 0.0f);
  const SignalView stereo{played, 2, 44100.0};
  EXPECT_THROW(AnalysePass({played, 1, 44100.0}, PassSides::kBoth, {{heard, 6, 44100.0}, 0, 1, {}}),
               std::invalid_argument);  // mono
  EXPECT_THROW(AnalysePass(stereo, PassSides::kBoth, {{heard, 6, 44100.0}, 0, 6, {}}), std::invalid_argument);
  EXPECT_THROW(AnalysePass(stereo, PassSides::kBoth, {{heard, 6, 44100.0}, -1, 1, {}}), std::invalid_argument);
  EXPECT_THROW(AnalysePass(stereo, PassSides::kBoth, {{heard, 6, 44100.0}, 1, 1, {}}), std::invalid_argument);
  EXPECT_THROW(AnalysePass(stereo, PassSides::kBoth, {{heard, 6, 0.0}, 0, 1, {}}), std::invalid_argument);
}

}  // namespace
