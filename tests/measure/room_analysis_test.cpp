// The analysis of a measurement against synthetic rooms with known answers: each speaker's turn on the sink's
// monitor, and a microphone that hears every speaker through a gain, a delay and, for one, a peaking filter, over
// the room's own noise. No server: the recordings are made in code.
#include "measure/room_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "analysis/level_meter.h"
#include "analysis/mic_calibration.h"
#include "tests/measure/synthetic_room.h"

namespace sornel::measure {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTurnSeconds = 2.5;
constexpr double kQuietSeconds = 2.0;

using test::PinkNoise;

struct RoomSpeaker {
  const char* name;
  double gain;
  int delayFrames;
  std::optional<double> peakHz;  // a +6 dB peaking filter (Q 4) at this frequency
};

// A measurement of `room`: the monitor with each speaker's turn (its own pink noise), the microphone hearing them
// all (and noise at `noiseDb` re full scale, or none), the quiet pass first.
struct Rig {
  std::vector<float> monitor;
  std::vector<float> mic;
  speakers::SinkLayout layout;
  std::vector<speakers::Speaker> order;

  RoomRecording Recording() const {
    RoomRecording r;
    r.monitor = {monitor, layout.Channels(), kRate};
    r.monitorLayout = layout;
    r.mic = {mic, 1, kRate};
    r.quietFirst = static_cast<std::size_t>(0.2 * kRate);
    r.quietFrames = static_cast<std::size_t>(1.6 * kRate);
    r.order = order;
    return r;
  }
};

Rig Build(const std::vector<RoomSpeaker>& room, std::optional<double> noiseDb = std::nullopt) {
  Rig rig;
  for (const RoomSpeaker& s : room) rig.layout.slots.push_back(speakers::SpeakerNamed(s.name));
  rig.order = rig.layout.InTurn();
  const auto turn = static_cast<std::size_t>(kTurnSeconds * kRate);
  const auto quiet = static_cast<std::size_t>(kQuietSeconds * kRate);
  const std::size_t frames = quiet + turn * room.size() + static_cast<std::size_t>(0.5 * kRate);
  const std::size_t channels = room.size();
  rig.monitor.assign(frames * channels, 0.0f);
  rig.mic.assign(frames, 0.0f);
  for (std::size_t t = 0; t < rig.order.size(); ++t) {
    const int slot = *rig.layout.SlotOf(rig.order[t]);
    const RoomSpeaker& s = room[static_cast<std::size_t>(slot)];
    std::vector<float> sent = PinkNoise(turn, 1000 + static_cast<uint32_t>(t));
    const std::size_t start = quiet + t * turn;
    for (std::size_t i = 0; i < turn; ++i)
      rig.monitor[(start + i) * channels + static_cast<std::size_t>(slot)] = sent[i];
    if (s.peakHz) test::Peaking(sent, kRate, *s.peakHz, 4.0, 6.0);
    for (std::size_t i = 0; i < turn && start + i + static_cast<std::size_t>(s.delayFrames) < frames; ++i)
      rig.mic[start + i + static_cast<std::size_t>(s.delayFrames)] += static_cast<float>(s.gain * sent[i]);
  }
  if (noiseDb) {
    std::vector<float> noise = PinkNoise(frames, 7);
    double power = 0.0;
    for (const float x : noise) power += static_cast<double>(x) * x;
    const double scale = std::pow(10.0, *noiseDb / 20.0) / std::sqrt(power / static_cast<double>(frames));
    for (std::size_t i = 0; i < frames; ++i) rig.mic[i] += static_cast<float>(scale * noise[i]);
  }
  return rig;
}

const SpeakerFigures& Figures(const Measurement& m, const char* name) {
  for (const SpeakerFigures& f : m.speakers)
    if (f.speaker == *speakers::SpeakerNamed(name)) return f;
  ADD_FAILURE() << name << " was not measured";
  return m.speakers.front();
}

const std::vector<RoomSpeaker> kRoom = {{"FL", 0.50, 0, std::nullopt},   {"FR", 0.40, 17, std::nullopt},
                                        {"FC", 0.63, 45, 63.0},          {"LFE", 0.30, 9, std::nullopt},
                                        {"RL", 0.25, 130, std::nullopt}, {"RR", 0.35, 96, std::nullopt}};

TEST(RoomAnalysis, LevelsDelaysAndTrimsAreThoseOfTheRoom) {
  const Rig rig = Build(kRoom);
  const RoomAnalysis analysis = AnalyseRoom(rig.Recording(), {});
  ASSERT_FALSE(analysis.nothingHeard);
  EXPECT_FALSE(analysis.clipped);
  const Measurement& m = analysis.measurement;
  ASSERT_EQ(m.speakers.size(), kRoom.size());
  // The quietest main speaker is RL.
  const SpeakerFigures& quietest = Figures(m, "RL");
  for (const RoomSpeaker& s : kRoom) {
    SCOPED_TRACE(s.name);
    const SpeakerFigures& f = Figures(m, s.name);
    ASSERT_TRUE(f.heard);
    if (!s.peakHz) {
      // Level differences are the gains' (the peaking filter adds its own energy to FC's).
      EXPECT_NEAR(f.levelZ - Figures(m, "FL").levelZ, 20 * std::log10(s.gain / 0.50), 0.1);
      EXPECT_NEAR(f.levelC - quietest.levelC, 20 * std::log10(s.gain / 0.25), 0.1);
    }
    EXPECT_NEAR(f.delayMs, s.delayFrames * 1000.0 / kRate, 0.01);
    EXPECT_NEAR(f.distanceM, s.delayFrames / kRate * 343.0, 0.005);
    // The trims match the mains' third-octave levels over 500 Hz to 2 kHz, where FC's peak is not, to RL's: the
    // gains' differences; the LFE's sets its level over 31.5 to 80 Hz 10 dB above theirs.
    ASSERT_TRUE(f.trimDb);
    const double lfeGain = std::string(s.name) == "LFE" ? 10.0 : 0.0;
    EXPECT_NEAR(*f.trimDb, 20 * std::log10(0.25 / s.gain) + lfeGain, 0.1);
    EXPECT_FALSE(f.splC) << "no calibration: no dB SPL";
  }
}

TEST(RoomAnalysis, AResponseShowsThePeakInItsBandAndIsFlatElsewhere) {
  const Rig rig = Build(kRoom);
  const Measurement m = AnalyseRoom(rig.Recording(), {}).measurement;
  for (const SpeakerFigures& f : m.speakers) {
    SCOPED_TRACE(speakers::ShortName(f.speaker));
    const bool peaked = f.speaker == *speakers::SpeakerNamed("FC");
    ASSERT_EQ(f.bands.size(), 31u);
    for (const BandFigure& band : f.bands) {
      SCOPED_TRACE(std::string(band.name));
      ASSERT_TRUE(band.db) << "no noise at all: every band is measured";
      if (peaked && band.name == "63") {
        EXPECT_NEAR(*band.db, 5.0, 1.5) << "the +6 dB peak at 63 Hz (Q 4) averaged over its third octave";
      } else if (!peaked || band.centreHz > 200.0 || band.centreHz < 25.0) {
        EXPECT_NEAR(*band.db, 0.0, 0.3);
      }
    }
  }
}

TEST(RoomAnalysis, NoiseLeavesTheLevelsAndMarksTheBandsItCovers) {
  // The room's noise 20 dB under the quietest speaker's level.
  const Rig clean = Build(kRoom);
  const Measurement reference = AnalyseRoom(clean.Recording(), {}).measurement;
  const double quietestDb = Figures(reference, "RL").levelZ;
  const Rig noisy = Build(kRoom, quietestDb - 20.0);
  const Measurement m = AnalyseRoom(noisy.Recording(), {}).measurement;
  EXPECT_NEAR(m.noiseZ, quietestDb - 20.0, 1.0) << "the noise over 10 Hz to 20 kHz, in 1.6 s of it";
  for (const RoomSpeaker& s : kRoom) {
    SCOPED_TRACE(s.name);
    EXPECT_NEAR(Figures(m, s.name).levelZ, Figures(reference, s.name).levelZ, 0.2);
    EXPECT_NEAR(Figures(m, s.name).delayMs, s.delayFrames * 1000.0 / kRate, 0.02);
  }
  // Pink noise 20 dB under pink noise leaves every band of a speaker at about 20 dB over it: none is marked; 30 dB
  // more noise covers them all.
  for (const BandFigure& band : Figures(m, "RL").bands) EXPECT_GT(band.snrDb, 15.0) << band.name;
  const Rig drowned = Build(kRoom, quietestDb + 10.0);
  const Measurement d = AnalyseRoom(drowned.Recording(), {}).measurement;
  std::size_t unmeasured = 0;
  for (const BandFigure& band : Figures(d, "RL").bands) unmeasured += band.db ? 0 : 1;
  EXPECT_EQ(unmeasured, 31u) << "a band under 10 dB signal-to-noise is never a response";
}

TEST(RoomAnalysis, SensitivityAndAMeterReadingMakeSplAndTargetsTrims) {
  const Rig rig = Build(kRoom);
  MeasureSettings sensitivity;
  sensitivity.micSensitivityDbfs = -36.0;
  const Measurement bySensitivity = AnalyseRoom(rig.Recording(), sensitivity).measurement;
  const SpeakerFigures& fl = Figures(bySensitivity, "FL");
  ASSERT_TRUE(fl.splC);
  EXPECT_NEAR(*fl.splC, fl.levelC + 36.0 + 94.0, 1e-9);
  EXPECT_TRUE(bySensitivity.splCalibrated);

  // A meter read 85.0 dB SPL (C) during the first speaker: the others follow by their level differences.
  MeasureSettings reading;
  reading.splReading = 85.0;
  reading.targetSpl = 80.0;
  const Measurement byReading = AnalyseRoom(rig.Recording(), reading).measurement;
  const SpeakerFigures& first = byReading.speakers.front();
  ASSERT_TRUE(first.splC);
  EXPECT_NEAR(*first.splC, 85.0, 1e-9);
  for (const SpeakerFigures& f : byReading.speakers) {
    SCOPED_TRACE(speakers::ShortName(f.speaker));
    ASSERT_TRUE(f.splC);
    EXPECT_NEAR(*f.splC - 85.0, f.levelC - first.levelC, 1e-9);
    // To the target: a flat speaker's pink noise is the reference's own, its C-weighted SPL what it gives over 500 Hz
    // to 2 kHz everywhere; the mains then all stand at one level there.
    ASSERT_TRUE(f.trimDb);
    if (!speakers::IsLfe(f.speaker) && f.speaker != *speakers::SpeakerNamed("FC")) {
      EXPECT_NEAR(*f.trimDb, 80.0 - *f.splC, 0.2);
    }
    if (!speakers::IsLfe(f.speaker)) {
      EXPECT_NEAR(f.bandReferenceDb + *f.trimDb, first.bandReferenceDb + *first.trimDb, 1e-9);
    }
  }
}

TEST(RoomAnalysis, ACalibrationIsTakenOffLevelsAndBands) {
  // A microphone whose file says it is 6 dB hot from 2 kHz up: what it heard there is taken 6 dB down, bin by bin, so
  // every band moves by the calibration's amount (the bands' figures are against 500 Hz to 2 kHz, where it says 0 to
  // +6 dB) and the level falls.
  const Rig rig = Build(kRoom);
  analysis::MicCalibration hot;
  hot.points = {{20.0, 0.0}, {1000.0, 0.0}, {2000.0, 6.0}, {20000.0, 6.0}};
  MeasureSettings settings;
  settings.calibration = &hot;
  const Measurement flat = AnalyseRoom(rig.Recording(), {}).measurement;
  const Measurement corrected = AnalyseRoom(rig.Recording(), settings).measurement;
  // The reference of the figures moves too: by about the calibration's power mean over the bands from 500 Hz to
  // 2 kHz (about, as the calibration changes within the 1 and 2 kHz bands, and is taken off bin by bin).
  double reference = 0.0;
  int bands = 0;
  for (const BandFigure& band : Figures(flat, "FL").bands) {
    if (band.centreHz < 490.0 || band.centreHz > 2050.0) continue;
    reference += std::pow(10.0, (*band.db - hot.DbAt(band.centreHz)) / 10.0);
    ++bands;
  }
  reference = 10 * std::log10(reference / bands);
  // Against the 20 Hz band, where the calibration says 0, every band over whose width it is constant moves by
  // exactly its amount.
  const BandFigure& lowestBefore = Figures(flat, "FL").bands[0];
  const BandFigure& lowestAfter = Figures(corrected, "FL").bands[0];
  ASSERT_TRUE(lowestBefore.db && lowestAfter.db);
  EXPECT_NEAR(*lowestAfter.db, *lowestBefore.db - reference, 0.05);
  for (std::size_t b = 0; b < 31; ++b) {
    const BandFigure& before = Figures(flat, "FL").bands[b];
    const BandFigure& after = Figures(corrected, "FL").bands[b];
    SCOPED_TRACE(std::string(before.name));
    ASSERT_TRUE(before.db && after.db);
    if (before.centreHz > 800.0 && before.centreHz < 2500.0) continue;  // the calibration changes within the band
    EXPECT_NEAR(*after.db - *lowestAfter.db, *before.db - *lowestBefore.db - hot.DbAt(before.centreHz), 0.01);
  }
  EXPECT_LT(Figures(corrected, "FL").levelZ, Figures(flat, "FL").levelZ - 1.0) << "the hot highs taken off the level";
}

TEST(RoomAnalysis, AMicrophoneThatHearsNothingOrClipsIsSaidSo) {
  Rig deaf = Build(kRoom);
  std::mt19937 random(3);
  std::normal_distribution<float> other(0.0f, 0.05f);
  for (float& x : deaf.mic) x = other(random);  // something else altogether
  const RoomAnalysis nothing = AnalyseRoom(deaf.Recording(), {});
  EXPECT_TRUE(nothing.nothingHeard);

  Rig loud = Build(kRoom);
  for (float& x : loud.mic) x = std::clamp(x * 8.0f, -1.0f, 1.0f);
  EXPECT_TRUE(AnalyseRoom(loud.Recording(), {}).clipped);
  EXPECT_FALSE(AnalyseRoom(Build(kRoom).Recording(), {}).clipped);
}

// The live meter reads what the measurement's C level reads once settled, and follows a step in level with a
// one-second time constant.
TEST(LevelMeter, ReadsTheCLevelAndFollowsAStepAsASlowMeter) {
  const std::vector<float> pink = PinkNoise(static_cast<std::size_t>(12 * kRate), 11);
  analysis::LevelMeter meter(kRate, nullptr);
  const std::size_t settled = static_cast<std::size_t>(6 * kRate);
  meter.Feed(std::span<const float>(pink).first(settled));
  ASSERT_TRUE(meter.LevelDb());
  // The same noise measured as a speaker: a room of one speaker at gain 1.
  const Rig rig = Build({{"FL", 1.0, 0, std::nullopt}});
  const double levelC = AnalyseRoom(rig.Recording(), {}).measurement.speakers.front().levelC;
  EXPECT_NEAR(*meter.LevelDb(), levelC, 0.3) << "a different stretch of the same kind of noise";
  // 10 dB down: after one second 63 % of the way in power, after four seconds within 0.2 dB.
  std::vector<float> lower(pink.begin() + static_cast<std::ptrdiff_t>(settled), pink.end());
  for (float& x : lower) x *= static_cast<float>(std::pow(10.0, -10.0 / 20.0));
  const double before = *meter.LevelDb();
  const double beforePower = std::pow(10.0, before / 10.0);
  meter.Feed(std::span<const float>(lower).first(static_cast<std::size_t>(kRate)));
  const double afterOne = std::pow(10.0, *meter.LevelDb() / 10.0);
  const double expected = beforePower * (0.1 + 0.9 * std::exp(-1.0));
  EXPECT_NEAR(10 * std::log10(afterOne), 10 * std::log10(expected), 0.5);
  meter.Feed(
      std::span<const float>(lower).subspan(static_cast<std::size_t>(kRate), static_cast<std::size_t>(4 * kRate)));
  EXPECT_NEAR(*meter.LevelDb(), before - 10.0, 0.4);
}

}  // namespace
}  // namespace sornel::measure
