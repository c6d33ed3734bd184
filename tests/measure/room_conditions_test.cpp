// The analysis where a real room and a real microphone make it hard: a microphone on a clock of its own (tens to
// hundreds of ppm apart from the output's, and at another rate), and a room that rings (reflections, a diffuse tail,
// a low mode) with a reflection louder than the direct sound. The recordings are made in code, the answers computed
// from the room's own impulse responses; no server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/bands.h"
#include "analysis/resample.h"
#include "analysis/signal.h"
#include "analysis/spectrum.h"
#include "measure/room_analysis.h"
#include "tests/measure/synthetic_room.h"
#include "tests/support/room_impulse.h"

namespace sornel::measure {
namespace {

using test::PinkNoise;

using test::Build;
using test::Conditions;
using test::Path;
using test::Rig;

const SpeakerFigures& Figures(const Measurement& m, const std::string& name) {
  for (const SpeakerFigures& f : m.speakers)
    if (f.speaker == *speakers::SpeakerNamed(name)) return f;
  ADD_FAILURE() << name << " was not measured";
  return m.speakers.front();
}

// A path's impulse response with its peak (if any), at `rateHz`, long enough for the peak's ringing.
std::vector<float> PathImpulse(const Path& p, double rateHz) {
  std::vector<float> h = p.impulse.empty() ? std::vector<float>{1.0f} : p.impulse;
  if (p.peakHz) {
    h.resize(std::max<std::size_t>(h.size(), static_cast<std::size_t>(rateHz)), 0.0f);
    test::Peaking(h, rateHz, *p.peakHz, 4.0, 6.0);
  }
  return h;
}

// The steady-state response of a path band by band, re its 500 Hz to 2 kHz power mean, in dB, at the bands the
// microphone's rate measures.
std::vector<double> ExpectedBands(const Path& p, const Conditions& c) {
  const test::SteadyState h(PathImpulse(p, c.sinkRateHz), c.sinkRateHz);
  std::vector<double> gains;
  double reference = 0.0;
  int count = 0;
  for (const analysis::ThirdOctaveBand& band : analysis::ThirdOctaveBands(c.micRateHz)) {
    gains.push_back(std::pow(10.0, h.GainDb(band.lowHz, std::min(band.highHz, 20000.0)) / 10.0));
    if (band.centreHz >= 490.0 && band.centreHz <= 2050.0) {
      reference += gains.back();
      ++count;
    }
  }
  for (double& g : gains) g = 10 * std::log10(g / (reference / count));
  return gains;
}

double DelaySeconds(const Path& p, const Conditions& c) {
  return std::round(p.delaySeconds * c.sinkRateHz) / c.sinkRateHz;
}

// The mean power spectrum of what the speakers were sent in their turns, at the sink's rate.
analysis::PowerSpectrum SentSpectrum(const Rig& rig) {
  analysis::PowerSpectrum mean;
  const analysis::SignalView monitor{rig.monitor, rig.layout.Channels(), rig.conditions.sinkRateHz};
  for (int channel = 0; channel < monitor.channels; ++channel) {
    const std::vector<float> samples = analysis::ChannelSamples(monitor, channel);
    const auto [first, end] = analysis::SoundingSpan(samples);
    const analysis::PowerSpectrum turn = analysis::EstimatePowerSpectrum(
        std::span<const float>(samples).subspan(first, end - first), monitor.rateHz, 65536);
    if (mean.meanSquare.empty())
      mean = turn;
    else
      for (std::size_t k = 0; k < turn.meanSquare.size(); ++k) mean.meanSquare[k] += turn.meanSquare[k];
  }
  return mean;
}

// The room as the paths make it: every delay, every level difference (the path's power gain for what was sent) and
// every band (its steady state).
void ExpectTheRoom(const Measurement& m, const std::vector<Path>& paths, const Rig& rig, double bandToleranceDb) {
  const Conditions& c = rig.conditions;
  double nearest = 1e9;
  for (const Path& p : paths) nearest = std::min(nearest, DelaySeconds(p, c));
  const analysis::PowerSpectrum sent = SentSpectrum(rig);
  auto levelZ = [&](const Path& p) {
    const test::SteadyState h(PathImpulse(p, c.sinkRateHz), c.sinkRateHz);
    return h.GainForDb(sent.meanSquare, sent.resolutionHz, 10.0, 20000.0) + 20 * std::log10(p.gain);
  };
  const Path& first = paths.front();
  const double firstZ = levelZ(first);
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    const SpeakerFigures& f = Figures(m, p.name);
    ASSERT_TRUE(f.heard);
    EXPECT_NEAR(f.delayMs, (DelaySeconds(p, c) - nearest) * 1000.0, 0.05);
    EXPECT_NEAR(f.levelZ - Figures(m, first.name).levelZ, levelZ(p) - firstZ, 0.1);
    const std::vector<double> expected = ExpectedBands(p, c);
    ASSERT_EQ(f.bands.size(), expected.size());
    for (std::size_t b = 0; b < expected.size(); ++b) {
      SCOPED_TRACE(std::string(f.bands[b].name));
      ASSERT_TRUE(f.bands[b].db);
      EXPECT_NEAR(*f.bands[b].db, expected[b], f.bands[b].centreHz < 30.0 ? 2 * bandToleranceDb : bandToleranceDb);
    }
  }
}

const std::vector<Path> kSpeakers = {{"FL", 0.50, 0.0, {}, std::nullopt},     {"FR", 0.40, 0.00041, {}, std::nullopt},
                                     {"FC", 0.63, 0.00091, {}, 63.0},         {"LFE", 0.30, 0.00020, {}, std::nullopt},
                                     {"RL", 0.25, 0.00270, {}, std::nullopt}, {"RR", 0.35, 0.00200, {}, std::nullopt}};

// The figures hold with the clocks apart as they do with one clock, and the drift is said.
TEST(MicrophoneClock, DelaysLevelsAndBandsHoldWithTheClocksApart) {
  const struct {
    const char* name;
    Conditions conditions;
  } cases[] = {
      {"one clock", {48000.0, 48000.0, 0.0}},
      {"+300 ppm", {48000.0, 48000.0, 300.0}},
      {"-300 ppm", {48000.0, 48000.0, -300.0}},
      {"+100 ppm at 48 kHz against a 44.1 kHz sink", {44100.0, 48000.0, 100.0}},
      {"-150 ppm at 44.1 kHz against a 48 kHz sink", {48000.0, 44100.0, -150.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rig rig = Build(kSpeakers, c.conditions);
    const RoomAnalysis analysis = AnalyseRoom(rig.Recording(), {});
    ASSERT_TRUE(analysis.measurement.micClockPpm);
    EXPECT_NEAR(*analysis.measurement.micClockPpm, c.conditions.ppm, 1.0);
    ExpectTheRoom(analysis.measurement, kSpeakers, rig, 0.5);
  }
}

// In a room that rings (tests/support/room_impulse.h: reflections, a diffuse tail of RT60 0.45 s, a mode of RT60
// 0.9 s), the response is the steady state (the reverberation's power included) at the default dwell, and the delay
// the direct sound's, also where a reflection 4 ms after it is louder than it. Each room's mode stands several dB
// over the speaker's average in its band; FL's, at 42 Hz, 2.7 Hz from its band's edge.
TEST(RingingRoom, TheResponseIsTheSteadyStateAndTheDelayTheDirectSounds) {
  const Conditions c{48000.0, 48000.0, 0.0, 4.0};
  auto room = [&](unsigned seed, double modeHz) {
    test::RoomImpulseOptions options;
    options.rateHz = c.sinkRateHz;
    options.seed = seed;
    options.modeHz = modeHz;
    return test::RoomImpulse(options);
  };
  std::vector<float> right = room(2, 50.0);
  right[static_cast<std::size_t>(0.004 * c.sinkRateHz)] += 1.3f;  // louder than the direct sound, 4 ms after it
  const std::vector<Path> paths = {
      {"FL", 0.3, 0.0005, room(1, 42.0), std::nullopt},
      {"FR", 0.3, 0.0, right, std::nullopt},
      {"FC", 0.3, 0.0021, room(3, 63.0), std::nullopt},
  };
  const Rig rig = Build(paths, c);
  const RoomAnalysis analysis = AnalyseRoom(rig.Recording(), {});
  ExpectTheRoom(analysis.measurement, paths, rig, 0.5);
  for (const auto& [name, band] : {std::pair{"FL", "40"}, {"FR", "50"}, {"FC", "63"}}) {
    for (const BandFigure& b : Figures(analysis.measurement, name).bands) {
      if (b.name == band) {
        EXPECT_GT(*b.db, 3.0) << name << " " << band;
      }
    }
  }
}

// Paths whose direct sound and a reflection a few milliseconds after it correlate alike with what was sent: each
// stretch of a turn could be found on either, and two stretches of one turn found on different ones would make a
// drift of hundreds of ppm out of one clock. The drift stays 0 and every speaker is heard at its delay.
TEST(MicrophoneClock, AReflectionAsStrongAsTheDirectSoundMakesNoDrift) {
  const Conditions c{48000.0, 48000.0, 0.0, 3.0};
  std::vector<Path> paths;
  for (const auto& [name, delay, reflection] :
       {std::tuple{"FL", 0.0, 0.004}, std::tuple{"FR", 0.0012, 0.006}, std::tuple{"FC", 0.0007, 0.009}}) {
    std::vector<float> h(static_cast<std::size_t>(0.02 * c.sinkRateHz), 0.0f);
    h[0] = 1.0f;
    h[static_cast<std::size_t>(reflection * c.sinkRateHz)] = 1.0f;
    paths.push_back({name, 0.4, delay, h, std::nullopt});
  }
  for (const uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    Conditions seeded = c;
    seeded.seed = seed;
    const RoomAnalysis analysis = AnalyseRoom(Build(paths, seeded).Recording(), {});
    ASSERT_TRUE(analysis.measurement.micClockPpm);
    EXPECT_NEAR(*analysis.measurement.micClockPpm, 0.0, 1.0);
    for (const Path& p : paths) {
      const SpeakerFigures& f = Figures(analysis.measurement, p.name);
      ASSERT_TRUE(f.heard) << p.name;
      EXPECT_NEAR(f.delayMs, DelaySeconds(p, seeded) * 1000.0, 0.05) << p.name;
    }
  }
}

// The fine response the correction is designed from: a mode a fifth of an octave wide stands at its height there,
// its third-octave band showing less of it; and the level the bands are relative to follows the speakers' gains.
TEST(FineResponse, ResolvesAPeakFinerThanAThirdOctave) {
  const Conditions c;
  const RoomAnalysis analysis = AnalyseRoom(Build(kSpeakers, c).Recording(), {});
  const SpeakerFigures& fc = Figures(analysis.measurement, "FC");
  ASSERT_FALSE(fc.fine.empty());
  EXPECT_NEAR(fc.fine.front().hz, kFineLowestHz, 1e-9);
  const test::SteadyState h(PathImpulse(kSpeakers[2], c.sinkRateHz), c.sinkRateHz);
  double reference = 0.0;
  int count = 0;
  for (const analysis::ThirdOctaveBand& band : analysis::ThirdOctaveBands(c.micRateHz)) {
    if (band.centreHz < 490.0 || band.centreHz > 2050.0) continue;
    reference += std::pow(10.0, h.GainDb(band.lowHz, band.highHz) / 10.0);
    ++count;
  }
  reference /= count;
  const double half = std::pow(2.0, kFineSmoothingOctaves / 2.0);
  for (const FinePoint& p : fc.fine) {
    if (p.hz < 20.0 || p.hz > 16000.0) continue;
    SCOPED_TRACE(p.hz);
    ASSERT_TRUE(p.db);
    EXPECT_NEAR(*p.db, h.GainDb(p.hz / half, p.hz * half) - 10 * std::log10(reference), 0.5);
  }
  const FinePoint* top = &fc.fine.front();
  for (const FinePoint& p : fc.fine)
    if (p.db && *p.db > *top->db) top = &p;
  EXPECT_NEAR(top->hz, 63.0, 3.0);
  EXPECT_GT(*top->db, 5.0);
  EXPECT_NEAR(Figures(analysis.measurement, "FL").bandReferenceDb - Figures(analysis.measurement, "RL").bandReferenceDb,
              20 * std::log10(0.50 / 0.25), 0.1);
}

}  // namespace
}  // namespace sornel::measure
