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
      {{"--seconds"},
       "--seconds needs a value (accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, "
       "--speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target "
       "DB)"},
      {{"--left", "--right"}, "--left and --right: one or the other (both sides play without either)"},
      {{"--once", "--seconds", "5"}, "--seconds and --once: one or the other (--once plays one pass)"},
      {{"--left", "--left"}, "--left is given twice"},
      {{"--once=yes"}, "--once takes no value ('--once=yes')"},
      {{"loud"},
       "--play does not take 'loud' (accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, "
       "--speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target "
       "DB)"},
      {{"-20"},
       "--play does not take '-20' (accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, "
       "--speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target "
       "DB)"},
      {{"--check"},
       "--play does not take '--check' (accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, "
       "--speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target "
       "DB)"},
      {{"--lev\x1b"},
       "--play does not take '--lev?' (accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, "
       "--speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target "
       "DB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedPlayOptions parsed = ParsePlayOptions(c.words);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.line);
  }
}

TEST(PlayOptions, NamesSpeakersAsPeopleWriteThemAndStepsThroughAList) {
  const speakers::Speaker fc = *speakers::SpeakerNamed("FC");
  const speakers::Speaker lfe = *speakers::SpeakerNamed("LFE");
  const speakers::Speaker rr = *speakers::SpeakerNamed("RR");
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::optional<speakers::Speaker> speaker;
    bool stepping;
    std::vector<speakers::Speaker> list;
    double dwell;
  } cases[] = {
      {"a short name", {"--speaker", "FC"}, fc, false, {}, kDefaultDwellSeconds},
      {"the server's name in capitals", {"--speaker=FRONT-CENTER"}, fc, false, {}, kDefaultDwellSeconds},
      {"every speaker of the sink", {"--speakers"}, std::nullopt, true, {}, kDefaultDwellSeconds},
      {"every speaker, then another option", {"--speakers", "--dwell", "2"}, std::nullopt, true, {}, 2.0},
      {"a list in its own order",
       {"--speakers", "lfe,fc,rear-right"},
       std::nullopt,
       true,
       {lfe, fc, rr},
       kDefaultDwellSeconds},
      {"a list after =", {"--speakers=RR", "--once", "--dwell=0.5"}, std::nullopt, true, {rr}, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedPlayOptions parsed = ParsePlayOptions(c.words);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->speaker, c.speaker);
    EXPECT_EQ(parsed.options->stepping, c.stepping);
    EXPECT_EQ(parsed.options->speakerList, c.list);
    EXPECT_EQ(parsed.options->dwellSeconds, c.dwell);
    EXPECT_EQ(parsed.options->sides, PlaySides::kBoth);
  }
}

TEST(PlayOptions, RefusesSpeakersItCannotPlayWithOneLine) {
  const struct {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {
      {{"--speaker", "XY"},
       "--speaker XY: not a speaker (FL FR FC LFE RL RR SL SR ..., AUX0 to AUX63, or front-left, lfe, aux3, ...)"},
      {{"--speaker"},
       "--speaker needs a value (accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, "
       "--speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target "
       "DB)"},
      {{"--speaker", "FC", "--left"}, "--left and --speaker: one or the other (a speaker plays its own side)"},
      {{"--right", "--speakers"}, "--right and --speakers: one or the other (a speaker plays its own side)"},
      {{"--speaker", "FC", "--speakers"},
       "--speaker and --speakers: one or the other (--speakers plays each speaker in turn)"},
      {{"--speakers", "FL,,FR"}, "--speakers FL,,FR: an empty name in the list (FL,FC,FR)"},
      {{"--speakers", "FL,"}, "--speakers FL,: an empty name in the list (FL,FC,FR)"},
      {{"--speakers="}, "--speakers : an empty name in the list (FL,FC,FR)"},
      {{"--speakers", "FL,middle"},
       "--speakers FL,middle: 'middle' is not a speaker (FL FR FC LFE RL RR SL SR ..., AUX0 to AUX63, or "
       "front-left, lfe, aux3, ...)"},
      {{"--speakers", "--dwell", "0"}, "--dwell 0: the time each speaker plays is a number of seconds above 0 (2, 5)"},
      {{"--speakers", "--dwell", "-1"},
       "--dwell -1: the time each speaker plays is a number of seconds above 0 (2, 5)"},
      {{"--dwell", "2"}, "--dwell goes with --speakers (how long each speaker plays)"},
      {{"--speakers", "--speakers"}, "--speakers is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedPlayOptions parsed = ParsePlayOptions(c.words);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.line);
  }
}

TEST(PlayOptions, TheMeterTakesItsMicrophoneAndItsOptionsOnlyWithMeter) {
  const ParsedPlayOptions parsed =
      ParsePlayOptions({"--speaker", "FC", "--meter", "--mic=usb_mic", "--mic-channel", "2", "--mic-cal", "cal.txt",
                        "--mic-sens", "-36.2", "--target", "85"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_TRUE(parsed.options->meter);
  EXPECT_EQ(parsed.options->mic, "usb_mic");
  EXPECT_EQ(parsed.options->micChannel, "2");
  EXPECT_EQ(parsed.options->micCalibration, "cal.txt");
  EXPECT_EQ(parsed.options->micSensitivityDbfs, std::optional<double>(-36.2));
  EXPECT_EQ(parsed.options->targetDb, std::optional<double>(85.0));
  for (const char* option : {"--mic", "--mic-channel", "--mic-cal", "--mic-sens", "--target"}) {
    SCOPED_TRACE(option);
    const ParsedPlayOptions alone = ParsePlayOptions({option, std::string(option) == "--mic-sens" ? "-30" : "x1"});
    EXPECT_FALSE(alone.options);
    if (std::string(option) == "--target") {
      EXPECT_NE(alone.error.find("--target x1"), std::string::npos) << alone.error;
    } else {
      EXPECT_EQ(alone.error, std::string(option) + " goes with --meter (the microphone's level on the status line)");
    }
  }
  EXPECT_EQ(ParsePlayOptions({"--meter", "--mic-sens", "2"}).error,
            "--mic-sens 2: the microphone's level for 94 dB SPL, in dBFS (-36.2)");
}

}  // namespace
}  // namespace sornel::play
