// What the lines of --play and --measure share: the level a --level asks for, and a speaker's line in a log.
#include "terminal/lines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sornel::terminal {
namespace {

using namespace std::chrono_literals;

TEST(TerminalLines, TheLevelIsTheExactGainNotASliderStep) {
  EXPECT_EQ(LevelGain(0.0), 1.0);
  EXPECT_NEAR(20.0 * std::log10(LevelGain(-20.0)), -20.0, 1e-12);
  EXPECT_NEAR(20.0 * std::log10(LevelGain(-6.5)), -6.5, 1e-12);
  EXPECT_NEAR(LevelGain(-60.0), 0.001, 1e-15);
}

TEST(TerminalLines, ASpeakerThatStartsToSoundIsOneLineOfTheLog) {
  EXPECT_EQ(SpeakerLine(62500ms, 3, 6, *speakers::SpeakerNamed("LFE")), "0:01:02.5  speaker 4 of 6: LFE lfe");
}

}  // namespace
}  // namespace sornel::terminal
