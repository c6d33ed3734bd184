// The sound-server model and the capture alignment that the sound-server tests rely on. A fault
// here would make those tests pass on wrong sound or fail on right sound, so the model's numbers
// are pinned by hand-computed cases and the aligner is run on small captures built in code.

#include "tests/support/server_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sornel::test;

namespace {

TEST(ServerModel, SixteenBitSourceComesBackExactlyInTheMiddleAndOneStepOutNearFullScale) {
  // s × 32,768 / 32,767 = s + s / 32,767: the added fraction stays below one half up to about
  // ±16,383 and exceeds it beyond; the extremes clip.
  const std::pair<int16_t, int16_t> cases[] = {
      {0, 0},           {1, 1},           {-1, -1},       {1000, 1000},     {-1000, -1000},
      {16000, 16000},   {-16000, -16000}, {17000, 17001}, {-17000, -17001}, {30000, 30001},
      {-30000, -30001}, {32766, 32767},   {32767, 32767}, {-32767, -32768}, {-32768, -32768},
  };
  for (const auto& [source, recorded] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(RecordedFromSource16(source), recorded);
  }
}

std::vector<StereoFrame> Frames(std::initializer_list<std::pair<int, int>> values) {
  std::vector<StereoFrame> frames;
  for (const auto& [l, r] : values) frames.push_back({static_cast<int16_t>(l), static_cast<int16_t>(r)});
  return frames;
}

TEST(AlignAndCompare, FindsTheSignalAfterLeadingSilenceAndComparesTheWholeSpan) {
  const auto expected = Frames({{5, -5}, {6, -6}, {7, -7}, {8, -8}, {9, -9}});
  const auto capture = Frames({{0, 0}, {0, 0}, {0, 0}, {5, -5}, {6, -6}, {7, -7}, {8, -8}, {9, -9}, {0, 0}});
  const CaptureMatch m = AlignAndCompare(capture, expected, 2);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.captureStart, 3u);
  EXPECT_EQ(m.expectedStart, 0u);
  EXPECT_EQ(m.compared, 5u);
  EXPECT_EQ(m.mismatches, 0u);
}

TEST(AlignAndCompare, ACaptureThatBeginsInsideTheSignalAlignsToTheRightFrame) {
  const auto expected = Frames({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  const auto capture = Frames({{0, 0}, {3, 3}, {4, 4}, {5, 5}});
  const CaptureMatch m = AlignAndCompare(capture, expected, 2);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.captureStart, 1u);
  EXPECT_EQ(m.expectedStart, 2u);
  EXPECT_EQ(m.compared, 3u);  // the capture ends before the signal does
  EXPECT_EQ(m.mismatches, 0u);
}

TEST(AlignAndCompare, ReportsEveryDifferentFrameAfterTheAnchorAndTheFirstOne) {
  const auto expected = Frames({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  // A dropped frame (4) shifts the rest; a single-sample slip on one side also counts.
  const auto capture = Frames({{1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 6}, {0, 0}});
  const CaptureMatch m = AlignAndCompare(capture, expected, 2);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.mismatches, 3u);
  EXPECT_EQ(m.firstMismatch, 3u);
  EXPECT_EQ(m.got, (StereoFrame{5, 5}));
  EXPECT_EQ(m.want, (StereoFrame{4, 4}));

  const auto oneSide = Frames({{1, 1}, {2, 2}, {3, 4}});
  const CaptureMatch s = AlignAndCompare(oneSide, expected, 2);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.mismatches, 1u);
  EXPECT_EQ(s.firstMismatch, 2u);
}

TEST(AlignAndCompare, NotFoundForSilenceShortCapturesAndForeignSound) {
  const auto expected = Frames({{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  struct Case {
    const char* name;
    std::vector<StereoFrame> capture;
  } cases[] = {
      {"empty", {}},
      {"silent", Frames({{0, 0}, {0, 0}, {0, 0}, {0, 0}})},
      {"shorter than the anchor after the silence", Frames({{0, 0}, {1, 1}})},
      {"sound that is not the signal", Frames({{0, 0}, {9, 9}, {8, 8}, {7, 7}})},
      {"the signal's values in another order", Frames({{2, 2}, {1, 1}, {3, 3}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AlignAndCompare(c.capture, expected, 2).found);
  }
}

TEST(DistinctiveSignal, HasNoSilentFrameSpansTheRangeAndRepeatsPerSeed) {
  const auto a = DistinctiveSignal(20000, 7);
  const auto b = DistinctiveSignal(20000, 7);
  const auto c = DistinctiveSignal(20000, 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  int16_t lo = 0, hi = 0;
  for (const StereoFrame& f : a) {
    ASSERT_FALSE(f.IsSilent());
    lo = std::min({lo, f.left, f.right});
    hi = std::max({hi, f.left, f.right});
  }
  EXPECT_LT(lo, -32000);
  EXPECT_GT(hi, 32000);
  // Every 32-frame window occurs once, so an anchor of that length pins the alignment.
  const std::vector<StereoFrame> window(a.begin() + 12345, a.begin() + 12345 + 32);
  const auto hit = std::search(a.begin(), a.end(), window.begin(), window.end());
  EXPECT_EQ(hit - a.begin(), 12345);
}

}  // namespace

namespace {

struct DropoutCase {
  const char* name;
  std::vector<StereoFrame> capture;
  bool broken;
  std::size_t expectedEnd;
  std::size_t heard;
  std::size_t dropouts;
  std::size_t silent;
  std::size_t lost;
};

// Frames of value v on the left and -v on the right; 0 is silence.
std::vector<StereoFrame> Mirrored(std::initializer_list<int> values) {
  std::vector<StereoFrame> frames;
  for (int v : values) frames.push_back({static_cast<int16_t>(v), static_cast<int16_t>(-v)});
  return frames;
}

// The signal 1..10 that the walks below look for.
const std::vector<StereoFrame> kOneToTen = Mirrored({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

void ExpectWalk(const DropoutMatch& m, const DropoutCase& c) {
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.broken, c.broken);
  EXPECT_EQ(m.expectedEnd, c.expectedEnd);
  EXPECT_EQ(m.heardFrames, c.heard);
  EXPECT_EQ(m.dropouts, c.dropouts);
  EXPECT_EQ(m.silentFrames, c.silent);
  EXPECT_EQ(m.lostFrames, c.lost);
}

TEST(CompareAcrossDropouts, AcceptsSilenceAndForwardSkipsButNothingElse) {
  const auto& F = Mirrored;
  const DropoutCase cases[] = {
      {"clean", F({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}), false, 10, 10, 0, 0, 0},
      {"gap, nothing lost", F({1, 2, 3, 0, 0, 4, 5, 6, 7, 8, 9, 10}), false, 10, 10, 1, 2, 0},
      {"gap, frames lost", F({1, 2, 3, 0, 6, 7, 8, 9, 10}), false, 10, 8, 1, 1, 2},
      {"two gaps", F({1, 2, 0, 4, 5, 0, 0, 0, 9, 10}), false, 10, 6, 2, 4, 4},
      {"ends early in silence", F({1, 2, 3, 4, 0, 0}), false, 4, 4, 0, 0, 0},
      {"frames lost without a gap", F({1, 2, 3, 6, 7, 8, 9, 10}), false, 10, 8, 1, 0, 2},
      {"frame repeated", F({1, 2, 3, 3, 4, 5}), true, 3, 3, 0, 0, 0},
      {"resumes earlier than it stopped", F({1, 2, 3, 4, 0, 2, 3, 4}), true, 4, 4, 0, 0, 0},
      {"foreign sound after a gap", F({1, 2, 3, 0, 42, 43}), true, 3, 3, 0, 0, 0},
  };
  for (const DropoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWalk(CompareAcrossDropouts(c.capture, kOneToTen, 2), c);
  }
}

TEST(CompareWholeSignalAcrossDropouts, SilenceBeforeTheSignalsLastFrameIsADropoutThatLostTheRest) {
  const auto& F = Mirrored;
  const DropoutCase cases[] = {
      {"played to its end", F({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}), false, 10, 10, 0, 0, 0},
      {"the last frames discarded", F({1, 2, 3, 4, 5, 6, 7, 0, 0}), false, 7, 7, 1, 0, 3},
      {"a gap, then the tail discarded", F({1, 2, 0, 5, 6, 7, 8, 0}), false, 8, 6, 2, 1, 4},
      {"the capture stops while it sounds", F({1, 2, 3, 4, 5}), false, 5, 5, 0, 0, 0},
      {"foreign sound is still broken", F({1, 2, 3, 0, 42, 43}), true, 3, 3, 0, 0, 0},
  };
  for (const DropoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWalk(CompareWholeSignalAcrossDropouts(c.capture, kOneToTen, 2), c);
  }
}

TEST(WithinServerDropouts, EachDropoutMayCostTheServersRefillAndTheSpanFivePercentMore) {
  struct Case {
    const char* name;
    std::size_t dropouts, silent, lost, span;
    bool ok;
  };
  constexpr std::size_t kSecond = 44100;
  const Case cases[] = {
      {"clean", 0, 0, 0, kSecond, true},
      // Seen on the suite's server: a short stall, then the refill of the stream's prebuffer.
      {"one short underrun in a second", 1, 2317, 54, kSecond, true},
      {"one longer underrun in a second", 1, 3840, 564, kSecond, true},
      {"two refills and 5 % in a second", 2, 2 * kRefillFrames + kSecond / 20, 0, kSecond, true},
      {"a stall of a tenth of a second beyond the refill", 1, kRefillFrames + kSecond / 10, 0, kSecond, false},
      {"three dropouts in a second", 3, 3 * kRefillFrames, 0, kSecond, false},
      {"lost frames without silence count too", 1, 0, kRefillFrames + kSecond / 10, kSecond, false},
      {"silence without a dropout", 0, kSecond / 10, 0, kSecond, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropoutMatch m;
    m.found = true;
    m.dropouts = c.dropouts;
    m.silentFrames = c.silent;
    m.lostFrames = c.lost;
    std::string why;
    EXPECT_EQ(WithinServerDropouts(m, c.span, &why), c.ok) << why;
    EXPECT_NE(why.find(std::to_string(c.silent) + " frames of silence"), std::string::npos) << why;
  }
}

TEST(CompareAcrossDropouts, AnAlteredSampleIsReportedWithWhatWasExpected) {
  const std::vector<StereoFrame> expected = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  const std::vector<StereoFrame> capture = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}};
  const DropoutMatch m = CompareAcrossDropouts(capture, expected, 2);
  ASSERT_TRUE(m.found);
  ASSERT_TRUE(m.broken);
  EXPECT_EQ(m.brokenAt, 3u);
  EXPECT_EQ(m.got, (StereoFrame{3, 2}));
  EXPECT_EQ(m.want, (StereoFrame{3, 3}));
}

}  // namespace
