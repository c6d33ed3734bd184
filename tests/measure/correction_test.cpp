// The room's correction designed from measurements made in code, whose fine responses and bands come from known
// modes and dips, and the files it is written as, read back as PipeWire, a DSP's front end and a script read them.
// Every filter's effect is evaluated here with the test's own peaking biquad (the Audio EQ Cookbook's, as
// tests/measure/measure_command_test.cpp holds PipeWire's bq_peaking to), never with the design's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "measure/correction_design.h"
#include "measure/correction_files.h"
#include "measure/measure_output.h"
#include "tests/measure/measurement_fixture.h"
#include "tests/measure/response_room.h"

namespace sornel::measure {
namespace {

using test::SpeakerCalled;

constexpr double kRate = 48000.0;

using test::MeanDb;
using test::Mode;
using test::ModesDb;

std::vector<Mode> ModesOf(const std::vector<PeakingFilter>& filters) {
  std::vector<Mode> modes;
  for (const PeakingFilter& f : filters) modes.push_back({f.hz, f.q, f.gainDb});
  return modes;
}

// A speaker heard through `modes` and `shape` (a roll-off in dB), its level over 500 Hz to 2 kHz `levelDb`.
SpeakerFigures Speaker(
    const char* name, double levelDb, double delayMs, const std::vector<Mode>& modes,
    const std::function<double(double)>& shape = [](double) { return 0.0; }) {
  return test::SpeakerHeardThrough(name, levelDb, delayMs, [&](double hz) { return ModesDb(modes, hz) + shape(hz); });
}

// A subwoofer: flat to 100 Hz, falling 24 dB an octave above.
double Subwoofer(double hz) { return -40.0 * std::log10(1.0 + std::pow(hz / 100.0, 4.0)) / 2.0; }

// The room of most cases, a 5.1 sink: FL with a +8 dB mode (Q 4) at 63 Hz, FR +6 dB (Q 5) at 140 Hz, FC a -10 dB
// dip (Q 4) at 90 Hz and a broad +4 dB at 200 Hz, RL flat, RR a broad shallow dip (-3 dB, Q 2) at 50 Hz, the LFE a
// subwoofer with a +5 dB mode at 45 Hz and 7 dB short of its +10; RL the quietest main and the farthest speaker.
Measurement Room() {
  Measurement m;
  m.sinkName = "alsa_output.hdmi-surround";
  m.sinkDescription = "HDMI 5.1";
  m.sinkRateHz = 48000;
  m.sinkChannels = {"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe"};
  m.micSource = "usb_mic";
  m.calibration = "none";
  m.speakers = {Speaker("FL", -30.0, 0.21, {{63.0, 4.0, 8.0}}),
                Speaker("FR", -28.6, 0.0, {{140.0, 5.0, 6.0}}),
                Speaker("FC", -31.9, 0.58, {{90.0, 4.0, -10.0}, {200.0, 1.5, 4.0}}),
                Speaker("RL", -33.0, 2.70, {}),
                Speaker("RR", -32.2, 2.00, {{50.0, 2.0, -3.0}}),
                Speaker("LFE", -36.0, 0.30, {{45.0, 3.0, 5.0}}, Subwoofer)};
  return m;
}

const ChannelCorrection& Channel(const Correction& c, const char* name) {
  for (const ChannelCorrection& channel : c.channels)
    if (channel.speaker == SpeakerCalled(name)) return channel;
  ADD_FAILURE() << name << " has no channel";
  return c.channels.front();
}

const SpeakerFigures& Figures(const Measurement& m, const char* name) {
  for (const SpeakerFigures& s : m.speakers)
    if (s.speaker == SpeakerCalled(name)) return s;
  ADD_FAILURE() << name << " was not measured";
  return m.speakers.front();
}

// A speaker's power mean over the bands whose centres lie in [lowHz, highHz], each with the equaliser's effect over
// it, in dB re its bands' reference.
double CorrectedMeanDb(const SpeakerFigures& s, const std::vector<Mode>& eq, double lowHz, double highHz) {
  double sum = 0.0;
  int count = 0;
  for (const BandFigure& band : s.bands) {
    if (band.centreHz < lowHz || band.centreHz > highHz) continue;
    const double effect = MeanDb([&](double hz) { return ModesDb(eq, hz); }, band.centreHz / std::pow(10.0, 0.05),
                                 band.centreHz * std::pow(10.0, 0.05));
    sum += std::pow(10.0, (*band.db + effect) / 10.0);
    ++count;
  }
  return 10 * std::log10(sum / count);
}

std::string Conf(const Correction& c) {
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(WritePipeWireConf(c, "/home/me/room.conf", out, &error)) << error;
  return out.str();
}

// ---- The design.

TEST(CorrectionDesign, ARoomWithinAboutADecibelOfFlatGetsNoFilter) {
  Measurement m = Room();
  const auto ripple = [](double amplitude, double phase) {
    return [=](double hz) { return amplitude * std::sin(std::log2(hz) * 2.3 + phase); };
  };
  m.speakers = {Speaker("FL", -30.0, 0.0, {}, ripple(0.45, 0.0)), Speaker("FR", -30.4, 0.1, {}, ripple(0.5, 1.0))};
  m.sinkChannels = {"front-left", "front-right"};
  const Correction c = DesignCorrection(m, {});
  for (const ChannelCorrection& channel : c.channels) {
    SCOPED_TRACE(speakers::ShortName(channel.speaker));
    EXPECT_TRUE(channel.filters.empty()) << channel.filters.size() << " filters, the first at "
                                         << channel.filters.front().hz << " Hz";
  }
  EXPECT_EQ(c.preampDb, 0.0) << "no boost and no level over the quietest's: nothing to take down";
}

// The figures the design gives the room, printed for the record of a run.
void Print(const Correction& c) {
  std::printf("preamp %.1f dB\n", c.preampDb);
  for (const ChannelCorrection& ch : c.channels) {
    std::printf("%-4s level %+6.2f gain %+6.2f amp %+5.2f delay %.3f ms:", speakers::ShortName(ch.speaker).c_str(),
                ch.levelDb, ch.gainDb, ch.amplifierDb, ch.delayMs);
    for (const PeakingFilter& f : ch.filters) std::printf("  %.1f Hz %+.1f dB Q %.2f", f.hz, f.gainDb, f.q);
    std::printf("\n");
  }
}

TEST(CorrectionDesign, PeaksComeWithinOneAndAHalfDecibelsADipGetsAtMostThreeAndNothingAboveTheRangeMoves) {
  const Measurement m = Room();
  const Correction c = DesignCorrection(m, {});
  Print(c);
  for (const SpeakerFigures& s : m.speakers) {
    const std::string name = speakers::ShortName(s.speaker);
    SCOPED_TRACE(name);
    const ChannelCorrection& channel = Channel(c, name.c_str());
    const std::vector<Mode> eq = ModesOf(channel.filters);
    EXPECT_LE(channel.filters.size(), static_cast<std::size_t>(kDefaultEqFilters));
    const bool lfe = name == "LFE";
    const double low = 20.0, high = lfe ? 120.0 : 300.0;
    // Flat at the speaker's own level: 0 dB for a main, the LFE's mean over 31.5 to 80 Hz once equalised.
    const double own = lfe ? CorrectedMeanDb(s, eq, 30.0, 82.0) : 0.0;
    for (const FinePoint& point : s.fine) {
      const double change = ModesDb(eq, point.hz);
      if (point.hz >= low && point.hz <= high && point.db) {
        // Every peak within 1.5 dB of flat, none cut past it; nothing under flat made half a dB deeper than it was
        // or than 1.5 dB under flat.
        const double before = *point.db - own, after = before + change;
        EXPECT_LE(after, kFlatWithinDb) << point.hz << " Hz: a peak left";
        const double floor = before >= 0.0 ? -kFlatWithinDb : std::min(before, -kFlatWithinDb) - kOutsideChangeDb;
        EXPECT_GE(after, floor) << point.hz << " Hz: a dip dug (" << before << " dB before)";
      }
      if (point.hz > high * 1.02) {
        EXPECT_LE(std::fabs(change), kOutsideChangeDb) << point.hz << " Hz, above the range";
      }
    }
    // Nowhere does the equaliser boost by more than 3 dB, at FC's dip or anywhere else.
    for (double hz = 1.0; hz < kRate / 2; hz *= 1.002) ASSERT_LE(ModesDb(eq, hz), kLargestBoostDb + 1e-9) << hz;
  }
  const std::vector<Mode> centre = ModesOf(Channel(c, "FC").filters);
  EXPECT_GT(ModesDb(centre, 90.0), -0.5) << "the dip is never cut deeper";
  std::printf("FC's dip at 90 Hz boosted by %.2f dB\n", ModesDb(centre, 90.0));
}

// A broad mode lifts the LFE's mean over 31.5 to 80 Hz, the range its level is taken over: flat at that mean, the
// rest of the range would look like a dip to boost. Its own level is where the mode's cut leaves it.
TEST(CorrectionDesign, AnLfesBroadModeIsCutAndNothingAroundItBoosted) {
  Measurement m = Room();
  m.speakers.back() = Speaker("LFE", -36.0, 0.3, {{50.0, 3.0, 6.0}});
  const Correction c = DesignCorrection(m, {});
  const std::vector<Mode> eq = ModesOf(Channel(c, "LFE").filters);
  EXPECT_LT(ModesDb(eq, 50.0), -4.0) << "the mode";
  for (double hz = 16.0; hz < 2000.0; hz *= 1.01) EXPECT_LT(ModesDb(eq, hz), 0.5) << hz << " Hz boosted";
}

TEST(CorrectionDesign, LevelsMatchTheQuietestMainAndTheLfeStandsItsGainAboveThem) {
  const Measurement m = Room();
  for (const double lfeGain : {10.0, -10.0}) {
    SCOPED_TRACE(lfeGain);
    CorrectionOptions options;
    options.levels.lfeGainDb = lfeGain;
    const Correction c = DesignCorrection(m, options);
    // Each speaker's level as corrected: its band level with its equaliser, over 500 Hz to 2 kHz for a main and
    // 31.5 to 80 Hz for the LFE, plus its level change.
    std::map<std::string, double> corrected;
    for (const SpeakerFigures& s : m.speakers) {
      const std::string name = speakers::ShortName(s.speaker);
      const ChannelCorrection& channel = Channel(c, name.c_str());
      const std::vector<Mode> eq = ModesOf(channel.filters);
      const double mean = name == "LFE" ? CorrectedMeanDb(s, eq, 30.0, 82.0) : CorrectedMeanDb(s, eq, 490.0, 2050.0);
      corrected[name] = mean + s.bandReferenceDb + channel.levelDb;
      EXPECT_NEAR(channel.gainDb + channel.amplifierDb, channel.levelDb, 1e-9) << name;
      EXPECT_GE(channel.amplifierDb, 0.0) << name;
    }
    for (const char* main : {"FL", "FR", "FC", "RR"}) EXPECT_NEAR(corrected[main], corrected["RL"], 0.02) << main;
    EXPECT_NEAR(Channel(c, "RL").levelDb, 0.0, 1e-9) << "the quietest is not moved";
    EXPECT_NEAR(corrected["LFE"], corrected["RL"] + lfeGain, 0.02);
    if (lfeGain == 10.0) {
      // The LFE needs about +7 dB: its channel cannot give it under 0 dB, its amplifier does.
      EXPECT_GT(Channel(c, "LFE").amplifierDb, 3.0);
      std::printf("LFE: level %+.2f dB, channel %+.2f dB, amplifier %+.2f dB, preamp %.1f dB\n",
                  Channel(c, "LFE").levelDb, Channel(c, "LFE").gainDb, Channel(c, "LFE").amplifierDb, c.preampDb);
    } else {
      EXPECT_EQ(Channel(c, "LFE").amplifierDb, 0.0);
    }
  }
}

TEST(CorrectionDesign, ATargetSetsEachMainsPinkNoiseSplInCWeighting) {
  Measurement m = Room();
  // Calibrated: dB SPL is dBFS + 120.
  for (SpeakerFigures& s : m.speakers) s.splC = s.levelC + 120.0;
  LevelOptions options;
  options.targetSpl = 75.0;
  const std::vector<std::optional<double>> trims = PlanLevels(m, options);
  // Pink noise's 31 equal third octaves from 20 Hz to 20 kHz, C-weighted by the standard's table (IEC 61672-1):
  // their power sum is 13.68 dB over one of them.
  const double cSumDb = 13.68;
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    const SpeakerFigures& s = m.speakers[i];
    SCOPED_TRACE(speakers::ShortName(s.speaker));
    ASSERT_TRUE(trims[i]);
    if (!speakers::IsLfe(s.speaker)) {
      EXPECT_NEAR(s.bandReferenceDb + *trims[i] + cSumDb + 120.0, 75.0, 0.1);
    }
  }
  // Without a calibration a target has nothing to be reached from.
  for (SpeakerFigures& s : m.speakers) s.splC.reset();
  for (const std::optional<double>& trim : PlanLevels(m, options)) EXPECT_FALSE(trim);
}

TEST(CorrectionDesign, DelaysMakeEverySpeakerArriveWithTheFarthestToTheFrame) {
  Measurement m = Room();
  for (const unsigned rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    m.sinkRateHz = rate;
    const Correction c = DesignCorrection(m, {});
    EXPECT_EQ(c.rateHz, rate);
    for (const SpeakerFigures& s : m.speakers) {
      const ChannelCorrection& channel = Channel(c, speakers::ShortName(s.speaker).c_str());
      EXPECT_NEAR(channel.delayMs + s.delayMs, Figures(m, "RL").delayMs, 500.0 / rate);
      EXPECT_EQ(channel.delayMs, channel.delayFrames * 1000.0 / rate);
    }
    EXPECT_EQ(Channel(c, "RL").delayFrames, 0) << "the farthest is not delayed";
  }
}

TEST(CorrectionDesign, TheChannelsFollowTheSinkAndOneNotMeasuredPassesAtThePreamp) {
  Measurement m = Room();
  m.sinkChannels = {"front-left",   "front-right", "rear-left", "rear-right",
                    "front-center", "lfe",         "side-left", "side-right"};
  const Correction c = DesignCorrection(m, {});
  ASSERT_EQ(c.channels.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_EQ(speakers::ServerName(c.channels[k].speaker), m.sinkChannels[k]) << "in the sink's order";
  const ChannelCorrection& side = c.channels[6];
  EXPECT_FALSE(side.measured);
  EXPECT_TRUE(side.filters.empty());
  EXPECT_EQ(side.gainDb, 0.0);
  EXPECT_EQ(side.delayFrames, 0);
}

TEST(CorrectionDesign, ARangeToLeaveAloneIsNeitherCorrectedNorChanged) {
  const Measurement m = Room();
  CorrectionOptions options;
  options.leaveAlone = {{SpeakerCalled("FL"), {{50.0, 80.0}}}};
  const Correction c = DesignCorrection(m, options);
  const ChannelCorrection& fl = Channel(c, "FL");
  for (double hz = 50.0; hz <= 80.0; hz *= 1.01)
    EXPECT_LE(std::fabs(ModesDb(ModesOf(fl.filters), hz)), kOutsideChangeDb) << hz;
  ASSERT_FALSE(fl.leftAlone.empty());
  EXPECT_EQ(fl.leftAlone.front().reason, LeftAloneReason::kAsked);
  EXPECT_FALSE(Channel(c, "FR").filters.empty()) << "the others are corrected as before";
}

// ---- The files, read back.

// One channel as a file gives it.
struct FileChannel {
  std::string name;
  double gainDb = 0.0;  // with the preamp in the .conf, without it in the others
  double delaySeconds = 0.0;
  std::vector<Mode> filters;
};

double Number(const std::string& text) { return std::stod(text); }

// The .conf as PipeWire reads it: per channel of audio.position its delay, its peaking filters in order and its
// gain node, by the nodes' names.
std::vector<FileChannel> ReadConf(const std::string& conf) {
  std::vector<FileChannel> channels;
  std::smatch match;
  const std::regex position(R"(audio\.position\s*=\s*\[([^\]]*)\])");
  if (!std::regex_search(conf, match, position)) return channels;
  std::istringstream names(match[1].str());
  for (std::string name; names >> name;) channels.push_back(FileChannel{name, 0.0, 0.0, {}});
  auto channel = [&](const std::string& name) -> FileChannel& {
    for (FileChannel& c : channels)
      if (c.name == name) return c;
    ADD_FAILURE() << "a node of no channel: " << name;
    return channels.front();
  };
  const std::regex delay(R"re(name = delay_(\w+) label = delay .*"Delay \(s\)" = ([-0-9.e]+))re");
  const std::regex peaking(
      R"(name = eq_(\w+)_(\d+) label = bq_peaking control = \{ "Freq" = ([-0-9.]+) "Q" = ([-0-9.]+) "Gain" = ([-0-9.]+) \})");
  const std::regex gain(
      R"(name = gain_(\w+) label = bq_highshelf control = \{ "Freq" = 0\.0 "Q" = 1\.0 "Gain" = ([-0-9.]+) \})");
  std::istringstream lines(conf);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, delay)) channel(match[1]).delaySeconds = Number(match[2]);
    if (std::regex_search(line, match, peaking)) {
      FileChannel& c = channel(match[1]);
      EXPECT_EQ(std::stoul(match[2]), c.filters.size() + 1) << line;
      c.filters.push_back({Number(match[3]), Number(match[4]), Number(match[5])});
    }
    if (std::regex_search(line, match, gain)) channel(match[1]).gainDb = Number(match[2]);
  }
  return channels;
}

std::vector<FileChannel> ReadText(const std::string& text, double* preamp) {
  std::vector<FileChannel> channels;
  std::istringstream lines(text);
  std::smatch match;
  const std::regex filter(R"(^Filter (\d+): ON PK Fc ([0-9.]+) Hz Gain ([-0-9.]+) dB Q ([0-9.]+)$)");
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, std::regex(R"(^Preamp: ([-0-9.]+) dB$)"))) *preamp = Number(match[1]);
    if (std::regex_match(line, match, std::regex(R"(^Channel: (\w+)$)")))
      channels.push_back(FileChannel{match[1], 0.0, 0.0, {}});
    if (std::regex_match(line, match, std::regex(R"(^Delay: ([0-9.]+) ms$)")))
      channels.back().delaySeconds = Number(match[1]) / 1000.0;
    if (std::regex_match(line, match, std::regex(R"(^Gain: ([-0-9.]+) dB$)")))
      channels.back().gainDb = Number(match[1]);
    if (std::regex_match(line, match, filter)) {
      EXPECT_EQ(std::stoul(match[1]), channels.back().filters.size() + 1) << line;
      channels.back().filters.push_back({Number(match[2]), Number(match[4]), Number(match[3])});
    }
  }
  return channels;
}

TEST(CorrectionFiles, NoChannelOfTheConfExceedsZeroDecibelsAtAnyFrequency) {
  const Correction c = DesignCorrection(Room(), {});
  const std::vector<FileChannel> channels = ReadConf(Conf(c));
  ASSERT_EQ(channels.size(), 6u);
  EXPECT_LT(c.preampDb, 0.0) << "RR's boost needs headroom";
  for (const FileChannel& channel : channels) {
    SCOPED_TRACE(channel.name);
    double largest = -1e9, at = 0.0;
    for (double hz = 1.0; hz < kRate / 2; hz *= std::pow(2.0, 1.0 / 480.0)) {
      const double db = channel.gainDb + ModesDb(channel.filters, hz);
      if (db > largest) largest = db, at = hz;
    }
    EXPECT_LE(largest, 0.0) << "at " << at << " Hz";
    std::printf("%-4s largest gain %+.3f dB at %.1f Hz\n", channel.name.c_str(), largest, at);
  }
}

TEST(CorrectionFiles, TheConfTheTextAndTheJsonCarryTheSameCorrection) {
  Measurement m = Room();
  Correction c = DesignCorrection(m, {});
  // 111 frames at 48 kHz are 2.3125 ms, half a thousandth on the dot: the text rounds it as the JSON does.
  ASSERT_GT(c.channels.size(), 1u);
  c.channels[1].delayFrames = 111;
  c.channels[1].delayMs = 111 * 1000.0 / kRate;
  const std::vector<FileChannel> conf = ReadConf(Conf(c));
  std::ostringstream text;
  WriteParametricText(c, text);
  double preamp = 1.0;
  const std::vector<FileChannel> txt = ReadText(text.str(), &preamp);
  std::ostringstream json;
  WriteJson(m, json, &c);
  const nlohmann::json document = nlohmann::json::parse(json.str());
  const nlohmann::json& correction = document["correction"];
  ASSERT_EQ(conf.size(), c.channels.size());
  ASSERT_EQ(txt.size(), c.channels.size());
  ASSERT_EQ(correction["speakers"].size(), c.channels.size());
  EXPECT_EQ(preamp, correction["preamp_db"].get<double>());
  const char* textNames[] = {"L", "R", "RL", "RR", "C", "LFE"};
  for (std::size_t k = 0; k < c.channels.size(); ++k) {
    const nlohmann::json& speaker = correction["speakers"][k];
    const std::string name = speaker["speaker"];
    SCOPED_TRACE(name);
    EXPECT_EQ(conf[k].name, name);
    EXPECT_EQ(txt[k].name, textNames[k]);
    EXPECT_NEAR(conf[k].gainDb, preamp + txt[k].gainDb, 1e-9);
    EXPECT_EQ(txt[k].gainDb, speaker["gain_db"].get<double>());
    EXPECT_NEAR(txt[k].gainDb + speaker["amplifier_db"].get<double>(), c.channels[k].levelDb, 1e-9);
    EXPECT_EQ(txt[k].delaySeconds * 1000.0, speaker["delay_ms"].get<double>());
    // The .conf's delay lands on the same frame as PipeWire's delay node truncates it.
    EXPECT_EQ(std::floor(static_cast<float>(conf[k].delaySeconds) * static_cast<float>(kRate)),
              std::round(txt[k].delaySeconds * kRate));
    const nlohmann::json& filters = speaker["filters"];
    ASSERT_EQ(conf[k].filters.size(), txt[k].filters.size());
    ASSERT_EQ(filters.size(), txt[k].filters.size());
    for (std::size_t f = 0; f < filters.size(); ++f) {
      EXPECT_EQ(filters[f]["type"], "peaking");
      for (const auto& [a, b] : {std::pair{conf[k].filters[f].hz, txt[k].filters[f].hz},
                                 std::pair{txt[k].filters[f].hz, filters[f]["hz"].get<double>()},
                                 std::pair{conf[k].filters[f].q, txt[k].filters[f].q},
                                 std::pair{txt[k].filters[f].q, filters[f]["q"].get<double>()},
                                 std::pair{conf[k].filters[f].gainDb, txt[k].filters[f].gainDb},
                                 std::pair{txt[k].filters[f].gainDb, filters[f]["gain_db"].get<double>()}})
        EXPECT_EQ(a, b) << "filter " << f + 1;
    }
  }
}

// A string of PipeWire's configuration unquoted as its parser reads it: \" \\ and \uXXXX.
std::string Unquoted(const std::string& quoted) {
  std::string text;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      text += quoted[i];
      continue;
    }
    ++i;
    if (quoted[i] == 'u') {
      text += static_cast<char>(std::stoi(quoted.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      text += quoted[i];
    }
  }
  return text;
}

TEST(CorrectionFiles, NoNameFromTheServerBreaksOrChangesTheConf) {
  Correction plain = DesignCorrection(Room(), {});
  Correction odd = plain;
  odd.sinkName = "alsa \"output\" \\ x\n}\n]\ncontext.modules = [";
  odd.sinkDescription = "HDMI\n context.modules = [ { name = libpipewire-module-x } ] # \"";
  odd.micSource = "mic\rnext";
  const std::string a = Conf(plain), b = Conf(odd);
  std::istringstream aLines(a), bLines(b);
  std::string aLine, bLine;
  int compared = 0;
  while (std::getline(aLines, aLine)) {
    ASSERT_TRUE(std::getline(bLines, bLine)) << "the odd names took lines away";
    if (aLine.find("target.object") != std::string::npos) {
      const std::string value = bLine.substr(bLine.find('"'));
      EXPECT_EQ(Unquoted(value), odd.sinkName) << bLine;
      EXPECT_EQ(bLine.find('\n'), std::string::npos);
      continue;
    }
    if (aLine.rfind("#", 0) == 0) {
      EXPECT_EQ(bLine.rfind("#", 0), 0u) << "a comment line's name broke out of it: " << bLine;
      continue;
    }
    EXPECT_EQ(aLine, bLine);
    ++compared;
  }
  EXPECT_FALSE(std::getline(bLines, bLine)) << "the odd names added lines: " << bLine;
  EXPECT_GT(compared, 20);
}

TEST(CorrectionFiles, AFileIsWrittenWholeOrNotAtAllAndAPathIsCheckedFirst) {
  const Correction c = DesignCorrection(Room(), {});
  const std::string folder = test::TempPath("files");
  std::filesystem::create_directories(folder);
  const std::string conf = folder + "/room.conf", txt = folder + "/room.TXT";
  std::string error;
  ASSERT_TRUE(CorrectionPathWritable(conf, &error)) << error;
  ASSERT_TRUE(WriteCorrectionFile(c, conf, &error)) << error;
  ASSERT_TRUE(WriteCorrectionFile(c, txt, &error)) << error;
  std::ifstream in(conf);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ostringstream expected;
  ASSERT_TRUE(WritePipeWireConf(c, conf, expected, &error)) << error;
  EXPECT_EQ(written, expected.str());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2)
      << "nothing left beside them";

  const struct {
    std::string path;
    const char* says;
  } refused[] = {
      {folder + "/missing/room.conf", "cannot write into"},
      {folder, "is a folder"},
      {"/proc/self/room.conf", "cannot write into"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(CorrectionPathWritable(r.path, &error));
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
  EXPECT_FALSE(WriteCorrectionFile(c, folder + "/room.cfg", &error));
  EXPECT_FALSE(WriteCorrectionFile(c, folder + "/missing/room.conf", &error));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sornel::measure
