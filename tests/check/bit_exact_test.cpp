// What a sink stores for the engine's floats, and the bit-exact comparison built on it. A fault in the storing
// rule would make the check call a transparent path broken (or a broken one transparent), so its numbers are
// pinned by hand-computed cases.

#include "check/bit_exact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using sornel::check::BitExactComparison;
using sornel::check::CompareBitExact;
using sornel::check::SinkSampleFormat;
using sornel::check::StoredSample;
using sornel::check::StoredSigned16;

namespace {

struct FloatCase {
  float x;
  int16_t stored;
};

TEST(StoredSigned16, RoundsTiesToEvenAndClips) {
  const FloatCase cases[] = {
      {0.0f, 0},
      {0.5f, 16384},  // exact: × 32,768, not × 32,767
      {-0.5f, -16384},
      {0.5f / 32768, 0},  // ties go to the even neighbour...
      {1.5f / 32768, 2},
      {2.5f / 32768, 2},  // ...not away from zero
      {-2.5f / 32768, -2},
      {2.6f / 32768, 3},
      {1.0f, 32767},  // +1.0 would be 32,768: clipped
      {-1.0f, -32768},
      {3.0f, 32767},
      {-3.0f, -32768},
      {32766.5f / 32768, 32766},    // the tie just below the top goes to the even 32,766, not up to 32,767
      {-32767.5f / 32768, -32768},  // and the one at the bottom to -32,768
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(StoredSigned16(c.x), c.stored);
  }
}

TEST(StoredSample, ASixteenBitSinkReadsBackTheStoredSampleOver32768AndAFloatSinkTheFloatItself) {
  const float x = 1000.6f / 32768;
  EXPECT_EQ(StoredSample(x, SinkSampleFormat::kSigned16), 1001.0f / 32768);
  EXPECT_EQ(StoredSample(x, SinkSampleFormat::kFloat32), x);
  EXPECT_EQ(StoredSample(1.0f, SinkSampleFormat::kSigned16), 32767.0f / 32768);
  EXPECT_EQ(StoredSample(1.5f, SinkSampleFormat::kFloat32), 1.5f);  // a float sink does not clip
}

// Floats as the engine sends a 16-bit source at volume 1: s / 32,767, which a 16-bit sink does not keep as s.
// Drawn so that every float differs from what a 16-bit sink stores for it: without 0, and without the last 32 or
// so steps below full scale, where s / 32,767 rounds to a float that is exactly a 16-bit step.
std::vector<float> EngineFloats(std::size_t frames) {
  std::mt19937 random(81);
  std::uniform_int_distribution<int> sample(-30000, 30000);
  std::vector<float> out(frames);
  for (float& x : out) {
    int s = 0;
    while (s == 0) s = sample(random);
    x = static_cast<float>(s / 32767.0);
  }
  return out;
}

std::vector<float> Stored(const std::vector<float>& played, SinkSampleFormat format) {
  std::vector<float> out;
  for (const float x : played) out.push_back(StoredSample(x, format));
  return out;
}

struct CompareCase {
  const char* what;
  SinkSampleFormat format;
  std::vector<float> heard;
  std::size_t compared;
  std::size_t differing;
  std::size_t first;
};

TEST(CompareBitExact, ExactOnlyWhenEveryFrameIsWhatTheSinkStores) {
  const std::vector<float> played = EngineFloats(48000);
  const std::vector<float> stored16 = Stored(played, SinkSampleFormat::kSigned16);
  std::vector<float> oneOff = stored16;
  oneOff[1234] += 1.0f / 32768;  // one 16-bit step
  std::vector<float> twoOff = oneOff;
  twoOff[40000] = 0.0f;
  const std::vector<float> shortCapture(stored16.begin(), stored16.begin() + 1000);

  const CompareCase cases[] = {
      {"16-bit sink, exact", SinkSampleFormat::kSigned16, stored16, 48000, 0, 0},
      {"16-bit sink, one sample one step off", SinkSampleFormat::kSigned16, oneOff, 48000, 1, 1234},
      {"16-bit sink, two frames off", SinkSampleFormat::kSigned16, twoOff, 48000, 2, 1234},
      {"16-bit sink, the floats themselves", SinkSampleFormat::kSigned16, played, 48000, 48000, 0},
      {"float sink, exact", SinkSampleFormat::kFloat32, played, 48000, 0, 0},
      {"float sink, quantised to 16 bits", SinkSampleFormat::kFloat32, stored16, 48000, 48000, 0},
      {"capture shorter than the span", SinkSampleFormat::kSigned16, shortCapture, 1000, 0, 0},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    const BitExactComparison r = CompareBitExact(played, c.heard, c.format);
    EXPECT_EQ(r.comparedFrames, c.compared);
    EXPECT_EQ(r.differingFrames, c.differing);
    EXPECT_EQ(r.Exact(), c.differing == 0);
    if (c.differing == 0) continue;
    EXPECT_EQ(r.firstDifferingFrame, c.first);
    EXPECT_EQ(r.heard, c.heard[c.first]);
    EXPECT_EQ(r.expected, StoredSample(played[c.first], c.format));
  }
  // Comparing nothing is not exactness.
  EXPECT_FALSE(CompareBitExact(played, {}, SinkSampleFormat::kSigned16).Exact());
}

}  // namespace
