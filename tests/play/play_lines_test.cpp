// The lines `sornel --play` writes, as a user and a script read them.
#include "play/play_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace sornel::play {
namespace {

using namespace std::chrono_literals;

TEST(TerminalLines, TheFirstLineSaysWhatPlaysWhereHowLoudAndForHowLong) {
  const std::string where = "Null Output (sornel_null), 48000 Hz";
  PlayOptions reference;
  PlayOptions lowered;
  lowered.levelDb = -20.0;
  lowered.sides = PlaySides::kLeftOnly;
  lowered.seconds = 2.5;
  PlayOptions once;
  once.once = true;
  once.sides = PlaySides::kRightOnly;
  once.levelDb = -6.5;
  const struct {
    PlayOptions options;
    const char* line;
  } cases[] = {
      {reference,
       "Playing the reference pink noise, both sides, at -10.00 dBFS RMS (the reference level) through Null Output "
       "(sornel_null), 48000 Hz until stopped (Ctrl-C). It sounds through the speakers."},
      {lowered,
       "Playing the reference pink noise, the left side only, at -30.00 dBFS RMS (20.00 dB below the reference) "
       "through Null Output (sornel_null), 48000 Hz for 2.5 s. It sounds through the speakers."},
      {once,
       "Playing the reference pink noise, the right side only, at -16.50 dBFS RMS (6.50 dB below the reference) "
       "through Null Output (sornel_null), 48000 Hz for one pass of the recording (239.36 s). It sounds through "
       "the speakers."},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstLine(c.options, where), c.line);
}

TEST(TerminalLines, TheStatusLineShowsTimePassAndTheWindowsFigures) {
  StatusFacts starting;
  starting.leftLevel = 0.5;
  starting.rightLevel = 0.5;
  StatusFacts playing = starting;
  playing.sounding = true;
  playing.elapsed = 3723499ms;
  playing.pass = 16;
  playing.rightLevel = 0.1;
  StatusFacts away = playing;
  away.away = true;
  StatusFacts silencedSide = playing;
  silencedSide.leftLevel = 0.0;
  EXPECT_EQ(StatusLine(starting), "0:00:00.0  pass 1  peak L = ---  R = --- dBFS");
  EXPECT_EQ(StatusLine(playing), "1:02:03.4  pass 16  peak L = -6.33  R = -20.3 dBFS");
  EXPECT_EQ(StatusLine(away), "1:02:03.4  pass 16  peak L = ---  R = --- dBFS  (waiting for the sound server)");
  EXPECT_EQ(StatusLine(silencedSide), "1:02:03.4  pass 16  peak L = ---  R = -20.3 dBFS");
}

TEST(TerminalLines, TheLastLineSumsUpTheRun) {
  PlayedFacts clean;
  clean.played = 3099ms;
  PlayedFacts eventful;
  eventful.played = 36000000ms;
  eventful.passes = 151;
  eventful.dropouts = 2;
  eventful.absences = 1;
  eventful.away = 5200ms;
  PlayedFacts twice = eventful;
  twice.dropouts = 1;
  twice.absences = 2;
  EXPECT_EQ(LastLine(clean), "Played 0:00:03.0 (1 pass), no dropouts.");
  EXPECT_EQ(LastLine(eventful),
            "Played 10:00:00.0 (151 passes), 2 dropouts; the output was away once, 0:00:05.2 in all.");
  EXPECT_EQ(LastLine(twice),
            "Played 10:00:00.0 (151 passes), 1 dropout; the output was away 2 times, 0:00:05.2 in all.");
}

TEST(TerminalLines, SpeakersAreNamedWithTheirOwnSideAndTheOrderTheyPlayIn) {
  const std::string where = "Null Output (sornel_null), 44100 Hz, speakers FL FR RL RR FC LFE";
  const speakers::Speaker fc = *speakers::SpeakerNamed("FC");
  const speakers::Speaker rr = *speakers::SpeakerNamed("RR");
  PlayOptions one;
  one.speaker = fc;
  one.levelDb = -20.0;
  PlayOptions stepping;
  stepping.stepping = true;
  stepping.dwellSeconds = 2.5;
  const std::vector<speakers::Speaker> order = {*speakers::SpeakerNamed("FL"), fc, rr};
  EXPECT_EQ(FirstLine(one, where),
            "Playing the reference pink noise, on FC (front-center) alone, at -30.00 dBFS RMS (20.00 dB below the "
            "reference) through Null Output (sornel_null), 44100 Hz, speakers FL FR RL RR FC LFE until stopped "
            "(Ctrl-C). It sounds through the speakers.");
  EXPECT_EQ(FirstLine(stepping, where, order, true),
            "Playing the reference pink noise, on each speaker alone in turn, 2.5 s each: FL FC RR, at -10.00 dBFS RMS "
            "(the reference level) through Null Output (sornel_null), 44100 Hz, speakers FL FR RL RR FC LFE until "
            "stopped (Ctrl-C or q; Enter, space or the right arrow: the next speaker, the left arrow: the one "
            "before). It sounds through the speakers.");
  stepping.once = true;
  EXPECT_EQ(FirstLine(stepping, where, order, false),
            "Playing the reference pink noise, on each speaker alone in turn, 2.5 s each: FL FC RR, at -10.00 dBFS RMS "
            "(the reference level) through Null Output (sornel_null), 44100 Hz, speakers FL FR RL RR FC LFE for one "
            "round. It sounds through the speakers.");

  // The status line shows the level of the side the speaker plays, not the other.
  StatusFacts facts;
  facts.sounding = true;
  facts.elapsed = 4900ms;
  facts.leftLevel = 0.5;
  facts.rightLevel = 0.1;
  facts.speaker = fc;
  EXPECT_EQ(StatusLine(facts), "0:00:04.9  pass 1  FC front-center  peak -6.33 dBFS");
  facts.speaker = rr;
  EXPECT_EQ(StatusLine(facts), "0:00:04.9  pass 1  RR rear-right  peak -20.3 dBFS");
  facts.sounding = false;
  EXPECT_EQ(StatusLine(facts), "0:00:04.9  pass 1  RR rear-right  peak --- dBFS");
}

}  // namespace
}  // namespace sornel::play
