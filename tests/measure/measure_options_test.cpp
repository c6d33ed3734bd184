// What `sornel --measure` accepts after "--measure", and the one line it refuses anything else with.
#include "measure/measure_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sornel::measure {
namespace {

TEST(MeasureOptions, ReadsEveryOptionAndItsValue) {
  const ParsedMeasureOptions none = ParseMeasureOptions({});
  ASSERT_TRUE(none.options) << none.error;
  EXPECT_EQ(none.options->mic, "");
  EXPECT_TRUE(none.options->speakerList.empty());
  EXPECT_EQ(none.options->dwellSeconds, kDefaultDwellSeconds);
  EXPECT_FALSE(none.options->json);

  const ParsedMeasureOptions all = ParseMeasureOptions(
      {"--mic", "usb_mic", "--mic-channel", "front-right", "--speakers=fl,FC,lfe", "--level", "-20", "--dwell=2.5",
       "--mic-cal", "/tmp/cal.txt", "--mic-sens", "-36.2", "--target", "80", "--json", "--plot", "room.SVG"});
  ASSERT_TRUE(all.options) << all.error;
  const MeasureOptions& o = *all.options;
  EXPECT_EQ(o.mic, "usb_mic");
  EXPECT_EQ(o.micChannel, "front-right");
  EXPECT_EQ(o.speakerList, (std::vector<speakers::Speaker>{*speakers::SpeakerNamed("FL"), *speakers::SpeakerNamed("FC"),
                                                           *speakers::SpeakerNamed("LFE")}));
  EXPECT_EQ(o.levelDb, -20.0);
  EXPECT_EQ(o.dwellSeconds, 2.5);
  EXPECT_EQ(o.micCalibration, "/tmp/cal.txt");
  EXPECT_EQ(o.micSensitivityDbfs, std::optional<double>(-36.2));
  EXPECT_EQ(o.targetSpl, std::optional<double>(80.0));
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.plot, "room.SVG");

  EXPECT_EQ(o.correct, "");
  EXPECT_EQ(o.eqFilters, 6);
  EXPECT_EQ(o.eqRange.lowHz, 20.0);
  EXPECT_EQ(o.eqRange.highHz, 300.0);
  EXPECT_EQ(o.lfeGainDb, 10.0);
  EXPECT_FALSE(o.distanceM);

  const ParsedMeasureOptions correct = ParseMeasureOptions({"--correct", "room.CONF", "--eq-filters=20", "--eq-range",
                                                            "30-250.5", "--lfe-gain", "-20", "--distance", "2.45"});
  ASSERT_TRUE(correct.options) << correct.error;
  EXPECT_EQ(correct.options->correct, "room.CONF");
  EXPECT_EQ(correct.options->eqFilters, 20);
  EXPECT_EQ(correct.options->eqRange.lowHz, 30.0);
  EXPECT_EQ(correct.options->eqRange.highHz, 250.5);
  EXPECT_EQ(correct.options->lfeGainDb, -20.0);
  EXPECT_EQ(correct.options->distanceM, std::optional<double>(2.45));
  EXPECT_TRUE(ParseMeasureOptions({"--correct", "room.txt", "--eq-filters", "1"}).options);

  // Several positions: the later ones play their own dwell unless --dwell sets both.
  const ParsedMeasureOptions positions = ParseMeasureOptions({"--positions", "5", "--position-wait=2.5"});
  ASSERT_TRUE(positions.options) << positions.error;
  EXPECT_EQ(positions.options->positions, 5);
  EXPECT_EQ(positions.options->positionWaitSeconds, 2.5);
  EXPECT_EQ(positions.options->dwellSeconds, kDefaultDwellSeconds);
  EXPECT_EQ(positions.options->positionDwellSeconds, kDefaultPositionDwellSeconds);
  const ParsedMeasureOptions both = ParseMeasureOptions({"--positions", "2", "--dwell", "6"});
  ASSERT_TRUE(both.options) << both.error;
  EXPECT_EQ(both.options->dwellSeconds, 6.0);
  EXPECT_EQ(both.options->positionDwellSeconds, 6.0);

  const ParsedMeasureOptions meter = ParseMeasureOptions({"--spl", "85"});
  ASSERT_TRUE(meter.options) << meter.error;
  EXPECT_EQ(meter.options->splReading, std::optional<double>(85.0));
}

TEST(MeasureOptions, RefusesWithOneLineThatNamesTheWord) {
  const struct {
    std::vector<std::string> words;
    const char* starts;
  } cases[] = {
      {{"--loud"}, "--measure does not take '--loud' (accepted: --mic SOURCE"},
      {{"--json=yes"}, "--json takes no value ('--json=yes')"},
      {{"--mic"}, "--mic needs a value"},
      {{"--mic="}, "--mic needs the name of a source"},
      {{"--mic-channel="}, "--mic-channel needs a channel of the microphone"},
      {{"--positions", "0"}, "--positions 0: the listening positions are a whole number from 1 to 16"},
      {{"--positions", "17"}, "--positions 17: the listening positions are a whole number from 1 to 16"},
      {{"--positions", "2.5"}, "--positions 2.5: the listening positions are a whole number from 1 to 16"},
      {{"--positions", "3", "--position-wait", "-1"}, "--position-wait -1: the wait before each position"},
      {{"--position-wait", "5"}, "--position-wait goes with --positions 2 or more"},
      {{"--speakers", "FL,,FR"}, "--speakers FL,,FR: an empty name in the list (FL,FC,FR)"},
      {{"--speakers", "FL,XY"}, "--speakers FL,XY: 'XY' is not a speaker ("},
      {{"--level", "3"}, "--level 3: the level is in dB from the reference, from 0 down to -60"},
      {{"--dwell", "1"}, "--dwell 1: the time each speaker plays is a number of seconds from 2 to 60"},
      {{"--dwell", "2,5"}, "--dwell 2,5: the time each speaker plays"},
      {{"--mic-sens", "3"}, "--mic-sens 3: the microphone's level for 94 dB SPL is in dBFS, at most 0"},
      {{"--spl", "loud"}, "--spl loud: a number of dB (85)"},
      {{"--mic-sens", "-30", "--spl", "85"}, "--mic-sens and --spl: one or the other"},
      {{"--target", "85"}, "--target is in dB SPL: it needs --mic-sens or --spl"},
      {{"--plot", "room.pdf"}, "--plot room.pdf: the plot is a file ending in .png or .svg"},
      {{"--json", "--json"}, "--json is given twice"},
      {{"--correct", "room.pdf"}, "--correct room.pdf: the correction is a file ending in .conf (PipeWire's"},
      {{"--correct="}, "--correct needs the file to write the correction into"},
      {{"--correct", "r.conf", "--eq-filters", "0"},
       "--eq-filters 0: the most peaking filters a speaker gets, a whole"},
      {{"--correct", "r.conf", "--eq-filters", "100"}, "--eq-filters 100: the most peaking filters"},
      {{"--correct", "r.conf", "--eq-filters", "2.5"}, "--eq-filters 2.5: the most peaking filters"},
      {{"--correct", "r.conf", "--eq-range", "300-20"}, "--eq-range 300-20: the equaliser's range is LOW-HIGH in Hz"},
      {{"--correct", "r.conf", "--eq-range", "10-300"}, "--eq-range 10-300: the equaliser's range"},
      {{"--correct", "r.conf", "--eq-range", "20-30000"}, "--eq-range 20-30000: the equaliser's range"},
      {{"--correct", "r.conf", "--eq-range", "20"}, "--eq-range 20: the equaliser's range"},
      {{"--lfe-gain", "20.5"}, "--lfe-gain 20.5: the LFE's level over the main speakers', in dB from -20 to 20"},
      {{"--lfe-gain", "-21"}, "--lfe-gain -21: the LFE's level"},
      {{"--distance", "0"}, "--distance 0: the nearest speaker's distance from the listening position, in metres"},
      {{"--distance", "-2"}, "--distance -2: the nearest speaker's distance"},
      {{"--eq-filters", "4"}, "--eq-filters shapes the correction's equaliser: it needs --correct FILE"},
      {{"--eq-range", "20-200"}, "--eq-range shapes the correction's equaliser: it needs --correct FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starts);
    const ParsedMeasureOptions parsed = ParseMeasureOptions(c.words);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error.rfind(c.starts, 0), 0u) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace sornel::measure
