// Breaks in what was heard: silent gaps, frames cut out, frames heard twice, on exact and on resampled paths. The
// captures are made from the played signal by the edit a misbehaving path would make.

#include "check/continuity.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/resample.h"
#include "tests/analysis/test_signals.h"

using sornel::check::CheckContinuity;
using sornel::check::Continuity;
using sornel::test::PeriodicPinkNoise;
using sornel::test::PinkishNoise;

namespace {

using Edit = std::function<std::vector<float>(std::vector<float>)>;

// The frames [at, at + frames) set to 0: the sink played silence in their place.
Edit Silenced(std::size_t at, std::size_t frames) {
  return [=](std::vector<float> s) {
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + frames), 0.0f);
    return s;
  };
}
// `frames` frames of 0 slipped in before frame `at`: an underrun, after which the stream resumed where it was.
Edit SilenceInserted(std::size_t at, std::size_t frames) {
  return [=](std::vector<float> s) {
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), frames, 0.0f);
    return s;
  };
}
// The frames [at, at + frames) gone, with nothing in their place.
Edit Cut(std::size_t at, std::size_t frames) {
  return [=](std::vector<float> s) {
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + frames));
    return s;
  };
}
// The frames [at, at + frames) heard a second time right after themselves.
Edit Repeated(std::size_t at, std::size_t frames) {
  return [=](std::vector<float> s) {
    const std::vector<float> again(s.begin() + static_cast<std::ptrdiff_t>(at),
                                   s.begin() + static_cast<std::ptrdiff_t>(at + frames));
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at + frames), again.begin(), again.end());
    return s;
  };
}
Edit Unchanged() {
  return [](std::vector<float> s) { return s; };
}

struct EditCase {
  std::string what;
  Edit edit;
  std::size_t gaps;
  std::size_t silentFrames;
  std::size_t framesMissing;
  std::size_t framesExtra;
};

std::vector<EditCase> EditCases() {
  return {
      {"nothing changed", Unchanged(), 0, 0, 0, 0},
      {"2048 frames silenced", Silenced(50000, 2048), 1, 2048, 0, 0},
      {"2048 frames of silence slipped in", SilenceInserted(50000, 2048), 1, 2048, 0, 2048},
      {"500 frames cut out", Cut(70001, 500), 0, 0, 500, 0},
      {"one frame cut out", Cut(70001, 1), 0, 0, 1, 0},
      {"300 frames heard twice", Repeated(90000, 300), 0, 0, 0, 300},
      {"10,000 frames cut out, beyond the near search", Cut(70001, 10000), 0, 0, 10000, 0},
      {"two gaps and a cut",
       [](std::vector<float> s) { return Silenced(20000, 100)(Cut(60000, 700)(Silenced(100000, 40)(s))); }, 2, 140, 700,
       0},
      {"16 silent frames: too short for a gap", Silenced(30000, 16), 0, 0, 0, 0},
  };
}

TEST(CheckContinuity, CountsGapsAndMissingOrExtraFramesOnAnExactPath) {
  const std::vector<float> played = PinkishNoise(3 * 48000, 91);
  for (const EditCase& c : EditCases()) {
    SCOPED_TRACE(c.what);
    // Heard from the lag on, as the caller passes it, with more sound after the span.
    std::vector<float> heard = c.edit(played);
    const std::vector<float> after = PinkishNoise(20000, 92);
    heard.insert(heard.end(), after.begin(), after.end());
    const Continuity r = CheckContinuity(played, heard);
    EXPECT_EQ(r.gaps, c.gaps);
    EXPECT_EQ(r.silentFrames, c.silentFrames);
    EXPECT_EQ(r.framesMissing, c.framesMissing);
    EXPECT_EQ(r.framesExtra, c.framesExtra);
    EXPECT_EQ(r.lagJumps, (c.framesMissing > 0 ? 1u : 0u) + (c.framesExtra > 0 ? 1u : 0u));
    EXPECT_EQ(r.unmatchedBlocks, 0u);
    EXPECT_EQ(r.playedFrames, played.size());
    EXPECT_NEAR(r.finalLagFrames, static_cast<double>(c.framesExtra) - static_cast<double>(c.framesMissing), 0.01);
  }
}

TEST(CheckContinuity, WorksOnAResampledPathWithoutCountingItsFractionalDelay) {
  // Played at 44.1 kHz and brought to 48 kHz by the analysis; heard as the same signal made at 48 kHz, so the two
  // differ by the resampler's own error only. Then the same edits.
  const std::vector<float> played =
      sornel::analysis::Resample(PeriodicPinkNoise(3.0, 44100.0, 93), 1, 44100.0, 48000.0);
  const std::vector<float> made = PeriodicPinkNoise(3.0, 48000.0, 93);
  for (const EditCase& c : EditCases()) {
    SCOPED_TRACE(c.what);
    const Continuity r = CheckContinuity(played, c.edit(made));
    EXPECT_EQ(r.gaps, c.gaps);
    EXPECT_EQ(r.silentFrames, c.silentFrames);
    EXPECT_EQ(r.framesMissing, c.framesMissing);
    EXPECT_EQ(r.framesExtra, c.framesExtra);
    EXPECT_EQ(r.unmatchedBlocks, 0u);
  }
}

TEST(CheckContinuity, ASteadyDelayOfHalfAFrameCountsNoJump) {
  // Half a frame is where the best whole-frame lag can flip between two neighbours from block to block. (The
  // alignment that hands over the capture leaves at most half a frame.)
  for (const double delayFrames : {0.5, 0.45, 0.55, 0.3}) {
    SCOPED_TRACE(delayFrames);
    const std::vector<float> played = PeriodicPinkNoise(3.0, 48000.0, 94);
    const std::vector<float> heard = PeriodicPinkNoise(3.0, 48000.0, 94, delayFrames);
    const Continuity r = CheckContinuity(played, heard);
    EXPECT_EQ(r.lagJumps, 0u);
    EXPECT_EQ(r.framesMissing + r.framesExtra, 0u);
    EXPECT_NEAR(r.finalLagFrames, delayFrames, 0.1);
  }
}

TEST(CheckContinuity, ForeignSoundAndAnEarlyEndAreToldApartFromGaps) {
  const std::vector<float> played = PinkishNoise(3 * 48000, 95);
  // Other noise in place of 20,000 frames (two blocks and more): no gap, but blocks that match nothing.
  std::vector<float> foreign = played;
  const std::vector<float> other = PinkishNoise(20000, 96);
  std::copy(other.begin(), other.end(), foreign.begin() + 60000);
  const Continuity f = CheckContinuity(played, foreign);
  EXPECT_EQ(f.gaps, 0u);
  EXPECT_GE(f.unmatchedBlocks, 3u);
  EXPECT_EQ(f.framesMissing + f.framesExtra, 0u);  // the signal resumes where it belongs

  // A capture that stops a second early: the walk covers what it holds.
  const std::vector<float> early(played.begin(), played.end() - 48000);
  const Continuity e = CheckContinuity(played, early);
  EXPECT_EQ(e.gaps, 0u);
  EXPECT_LE(e.playedFrames, early.size());
  EXPECT_GT(e.playedFrames, early.size() - 4096);

  // Silence from some point to the end of the span: the sound stopped.
  const Continuity stopped = CheckContinuity(played, Silenced(100000, played.size() - 100000)(played));
  EXPECT_EQ(stopped.gaps, 1u);
  EXPECT_EQ(stopped.silentFrames, played.size() - 100000);
}

}  // namespace
