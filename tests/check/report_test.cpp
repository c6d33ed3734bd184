// The check's verdict and report from figures made by hand (no server): what makes a path "NOT transparent",
// the reason lines and the remedies named for the server the user runs, and a table a reader can scan.
#include "check/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace sornel::check {
namespace {

constexpr double kSilent = -std::numeric_limits<double>::infinity();

// A side that was heard exactly as played.
SideAnalysis Exact(int channel) {
  SideAnalysis side;
  side.meantToSound = true;
  side.heardChannel = channel;
  side.aligned = true;
  side.levelDb = side.expectedLevelDb = -10.0;
  BitExactComparison exact;
  exact.comparedFrames = 100000;
  side.bitExact = exact;
  side.bandGainRange = {0.0, 0.0, 0, 30, true};
  return side;
}

// A side heard through a resampler: not comparable sample for sample, every band `bandDb` off at worst.
SideAnalysis Resampled(int channel, double levelDifferenceDb, double bandDb) {
  SideAnalysis side = Exact(channel);
  side.bitExact.reset();
  side.levelDb = -10.0 + levelDifferenceDb;
  side.levelDifferenceDb = levelDifferenceDb;
  side.bandGainRange = {std::min(0.0, bandDb), std::max(0.0, bandDb), 29, 30, true};
  side.transfer.bands = analysis::ThirdOctaveBands(48000);
  side.transfer.bandGainsDb.assign(side.transfer.bands.size(), 0.0);
  side.transfer.bandGainsDb.back() = bandDb;
  return side;
}

PathFacts Facts(const char* kind, unsigned rateHz, std::vector<std::string> positions) {
  PathFacts facts;
  facts.serverKind = kind;
  facts.serverVersion = "1.0";
  facts.sinkName = "sink";
  facts.sinkDescription = "Sink";
  facts.sinkRateHz = rateHz;
  facts.sinkFormat = "s16le";
  facts.sinkPositions = std::move(positions);
  facts.outputApi = "pulse";
  PulseVolume unity;
  unity.channels = {PulseVolume::kUnity, PulseVolume::kUnity};
  facts.streamVolume = unity;
  facts.sinkVolume = unity;
  return facts;
}

// Three passes of a stereo sink, every side as given; the silent side of a one-side pass leaks `leakDb`.
CheckReport Stereo(const PathFacts& facts, const SideAnalysis& left, const SideAnalysis& right,
                   double leakDb = kSilent) {
  CheckReport report;
  report.facts = facts;
  PassAnalysis both;
  both.left = left;
  both.right = right;
  PassAnalysis leftOnly;
  leftOnly.sides = PassSides::kLeftOnly;
  leftOnly.left = left;
  leftOnly.leaks = {{1, leakDb}};
  PassAnalysis rightOnly;
  rightOnly.sides = PassSides::kRightOnly;
  rightOnly.right = right;
  rightOnly.leaks = {{0, leakDb}};
  report.passes = {{"both sides", both, std::nullopt},
                   {"left only", leftOnly, std::nullopt},
                   {"right only", rightOnly, std::nullopt}};
  return report;
}

std::string Written(const CheckReport& report) {
  std::ostringstream out;
  WriteReport(report, out);
  return out.str();
}

std::string LastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
}

bool Mentions(const std::vector<std::string>& reasons, const std::string& part) {
  return std::any_of(reasons.begin(), reasons.end(),
                     [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

const std::vector<std::string> kStereo = {"front-left", "front-right"};

TEST(CheckVerdict, WhatMakesAPathTransparentOrNot) {
  const PathFacts pulse = Facts("PulseAudio", 44100, kStereo);
  const PathFacts pipewire48 = Facts("PipeWire", 48000, kStereo);
  SideAnalysis dropping = Exact(0);
  dropping.continuity.gaps = 2;
  dropping.continuity.silentFrames = 4096;
  SideAnalysis notHeard = Exact(0);
  notHeard.aligned = false;
  SideAnalysis offByOneBit = Exact(0);
  offByOneBit.bitExact->differingFrames = 3;
  const struct Case {
    const char* name;
    CheckReport report;
    bool transparent;
    const char* reason;  // a part of one reason line when not transparent
  } cases[] = {
      {"bit-exact on every side", Stereo(pulse, Exact(0), Exact(1)), true, ""},
      {"resampled, within 0.1 dB", Stereo(pipewire48, Resampled(0, 0.02, -0.05), Resampled(1, -0.01, 0.09)), true, ""},
      {"not bit-exact at 44.1 kHz, but within 0.1 dB", Stereo(pulse, offByOneBit, Exact(1)), true, ""},
      {"a leak below -80 dBFS", Stereo(pulse, Exact(0), Exact(1), -85.0), true, ""},
      {"a leak above -80 dBFS", Stereo(pulse, Exact(0), Exact(1), -60.0), false,
       "the left side also sounds on front-right at -60.0 dBFS"},
      {"a band 0.2 dB off", Stereo(pipewire48, Resampled(0, 0.0, -0.2), Resampled(1, 0.0, 0.0)), false,
       "the third-octave bands 20k are off by up to -0.20 dB"},
      {"the level 0.2 dB off", Stereo(pipewire48, Resampled(0, -0.2, 0.0), Resampled(1, 0.0, 0.0)), false,
       "the left side (both sides) plays -0.20 dB off the recording's level"},
      {"dropouts", Stereo(pulse, dropping, Exact(1)), false, "drops out: 2 gaps (4096 frames)"},
      {"a side not heard", Stereo(pulse, notHeard, Exact(1)), false, "was not heard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> reasons = Reasons(c.report);
    EXPECT_EQ(reasons.empty(), c.transparent) << (reasons.empty() ? "" : reasons.front());
    const std::string text = Written(c.report);
    EXPECT_EQ(LastLine(text), c.transparent ? "transparent" : "NOT transparent") << text;
    if (!c.transparent) {
      EXPECT_TRUE(Mentions(reasons, c.reason)) << text;
    }
    // Every reason is in the report, above the verdict.
    for (const std::string& reason : reasons) EXPECT_NE(text.find(reason + "\n"), std::string::npos) << reason;
  }
}

TEST(CheckVerdict, NamesTheRemedyOnTheUsersSideForTheServerTheyRun) {
  const std::vector<std::string> surround = {"front-left", "front-right",  "rear-left",
                                             "rear-right", "front-center", "lfe"};
  // Upmixing: PulseAudio's daemon.conf ends it.
  CheckReport remixed = Stereo(Facts("PulseAudio", 44100, surround), Exact(0), Exact(1));
  remixed.passes[1].analysis.leaks = {{1, kSilent}, {2, -9.9}, {3, kSilent}, {4, -16.0}, {5, kSilent}};
  std::vector<std::string> reasons = Reasons(remixed);
  EXPECT_TRUE(Mentions(reasons, "the left side also sounds on rear-left at -9.9 dBFS: the server remixes"));
  EXPECT_TRUE(Mentions(reasons, "the left side also sounds on front-center at -16.0 dBFS"));
  EXPECT_FALSE(Mentions(reasons, "lfe"));
  EXPECT_TRUE(Mentions(reasons, "remixing-use-all-sink-channels = no in daemon.conf"));

  // Resampling: PipeWire's graph may run at 44.1 kHz; PulseAudio's sink may.
  CheckReport resampledByPipeWire =
      Stereo(Facts("PipeWire", 48000, kStereo), Resampled(0, 0.0, -3.8), Resampled(1, 0.0, -3.8));
  reasons = Reasons(resampledByPipeWire);
  EXPECT_TRUE(Mentions(reasons, "the server resamples the 44100 Hz recording to the sink's 48000 Hz"));
  EXPECT_TRUE(Mentions(reasons, "default.clock.allowed-rates"));
  EXPECT_FALSE(Mentions(reasons, "daemon.conf"));
  CheckReport resampledByPulseAudio =
      Stereo(Facts("PulseAudio", 48000, kStereo), Resampled(0, 0.0, -3.4), Resampled(1, 0.0, -3.4));
  EXPECT_TRUE(Mentions(Reasons(resampledByPulseAudio), "default-sample-rate = 44100 in daemon.conf"));

  // A stream volume below 100 % is the mixer's.
  CheckReport lowered =
      Stereo(Facts("PulseAudio", 48000, kStereo), Resampled(0, -18.06, 0.0), Resampled(1, -18.06, 0.0));
  lowered.facts.streamVolume->channels = {PulseVolume::kUnity / 2, PulseVolume::kUnity / 2};
  EXPECT_TRUE(Mentions(Reasons(lowered), "Sornel's stream volume is 50 % in the server's mixer: set it to 100 %"));
}

TEST(CheckReport, TheFactsAndTheFiguresAreAlignedTables) {
  PathFacts facts = Facts("PipeWire", 48000, kStereo);
  facts.sinkVolume.channels = {PulseVolume::kUnity / 2, PulseVolume::kUnity / 2};
  const std::string text = Written(Stereo(facts, Resampled(0, 0.0, 0.0), Resampled(1, 0.0, 0.0)));
  EXPECT_NE(text.find("server         PipeWire 1.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sink volume    50 % (-18.06 dB); the device's own, for information\n"), std::string::npos)
      << text;
  // In the side table every row's level column starts where its heading does.
  std::istringstream lines(text);
  std::size_t levelColumn = std::string::npos;
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pass ", 0) == 0 && line.find("level") != std::string::npos) levelColumn = line.find("level");
    if (levelColumn == std::string::npos || line.find("dBFS") == std::string::npos) continue;
    if (line.rfind("both sides", 0) != 0 && line.rfind("left only", 0) != 0 && line.rfind("right only", 0) != 0)
      continue;
    EXPECT_EQ(line.find("-10.00 dBFS"), levelColumn) << line;
    EXPECT_NE(line.find("n/a (48000 Hz)"), std::string::npos) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 4) << text;
}

}  // namespace
}  // namespace sornel::check
