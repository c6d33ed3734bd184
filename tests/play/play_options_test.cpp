// What `sornel --play` accepts after "--play", and the one line it refuses anything else with.
#include "play/play_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace sornel::play {
namespace {

struct Accepted {
  const char* name;
  std::vector<std::string> words;
  std::optional<double> seconds;
  bool once;
  PlaySides sides;
  double levelDb;
};

TEST(PlayOptions, ReadsEveryOptionInAnyOrderAndBothValueForms) {
  const Accepted cases[] = {
      {"nothing: both sides at the reference until stopped", {}, std::nullopt, false, PlaySides::kBoth, 0.0},
      {"seconds with decimals", {"--seconds", "2.5"}, 2.5, false, PlaySides::kBoth, 0.0},
      {"a value after =", {"--seconds=600"}, 600.0, false, PlaySides::kBoth, 0.0},
      {"a negative level as the next word", {"--level", "-20"}, std::nullopt, false, PlaySides::kBoth, -20.0},
      {"the lowest level", {"--level=-60"}, std::nullopt, false, PlaySides::kBoth, -60.0},
      {"minus zero is the reference", {"--level", "-0"}, std::nullopt, false, PlaySides::kBoth, 0.0},
      {"once, right side, in another order", {"--right", "--once"}, std::nullopt, true, PlaySides::kRightOnly, 0.0},
      {"all of them", {"--left", "--level", "-6.5", "--seconds", "30"}, 30.0, false, PlaySides::kLeftOnly, -6.5},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedPlayOptions parsed = ParsePlayOptions(c.words);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options->seconds, c.seconds);
    EXPECT_EQ(parsed.options->once, c.once);
    EXPECT_EQ(parsed.options->sides, c.sides);
    EXPECT_EQ(parsed.options->levelDb, c.levelDb);
    if (c.levelDb == 0.0) {
      EXPECT_FALSE(std::signbit(parsed.options->levelDb)) << "-0 shown as a level";
    }
  }
}

TEST(PlayOptions, RefusesWithOneLineThatNamesTheWordAndWhatIsAccepted) {
  const struct {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {
      {{"--level", "3"}, "--level 3: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)"},
      {{"--level", "abc"}, "--level abc: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)"},
      {{"--level", "-60.5"}, "--level -60.5: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)"},
      {{"--level", "-20dB"}, "--level -20dB: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)"},
      {{"--level", "nan"}, "--level nan: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)"},
      {{"--seconds", "0"}, "--seconds 0: the time is a number of seconds above 0 (2.5, 600)"},
      {{"--seconds", "-3"}, "--seconds -3: the time is a number of seconds above 0 (2.5, 600)"},
      {{"--seconds", "2,5"}, "--seconds 2,5: the time is a number of seconds above 0 (2.5, 600)"},
      {{"--seconds", "inf"}, "--seconds inf: the time is a number of seconds above 0 (2.5, 600)"},
      {{"--seconds="}, "--seconds : the time is a number of seconds above 0 (2.5, 600)"},
      {{"--seconds"}, "--seconds needs a value (accepted: --seconds S, --once, --left, --right, --level DB)"},
      {{"--left", "--right"}, "--left and --right: one or the other (both sides play without either)"},
      {{"--once", "--seconds", "5"}, "--seconds and --once: one or the other (--once plays one pass)"},
      {{"--left", "--left"}, "--left is given twice"},
      {{"--once=yes"}, "--once takes no value ('--once=yes')"},
      {{"loud"}, "--play does not take 'loud' (accepted: --seconds S, --once, --left, --right, --level DB)"},
      {{"-20"}, "--play does not take '-20' (accepted: --seconds S, --once, --left, --right, --level DB)"},
      {{"--check"}, "--play does not take '--check' (accepted: --seconds S, --once, --left, --right, --level DB)"},
      {{"--lev\x1b"}, "--play does not take '--lev?' (accepted: --seconds S, --once, --left, --right, --level DB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedPlayOptions parsed = ParsePlayOptions(c.words);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.line);
  }
}

TEST(PlayOptions, TheLevelIsTheExactGainNotASliderStep) {
  EXPECT_EQ(LevelGain(0.0), 1.0);
  EXPECT_NEAR(20.0 * std::log10(LevelGain(-20.0)), -20.0, 1e-12);
  EXPECT_NEAR(20.0 * std::log10(LevelGain(-6.5)), -6.5, 1e-12);
  EXPECT_NEAR(LevelGain(-60.0), 0.001, 1e-15);
}

}  // namespace
}  // namespace sornel::play
