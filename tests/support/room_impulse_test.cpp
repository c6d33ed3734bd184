// The room that rings (tests/support/room_impulse.h), held to what it says without a server: the steady state of
// paths whose response is known in closed form (a gain, a first difference, a peaking filter run sample by sample),
// integrated here with pink noise's 1/f weight on a grid of its own; and the impulse response's form: the direct
// sound first, four weaker reflections 3 to 15 ms after it, a tail and a mode that decay as their RT60s say, and a
// mode that stands out of its band.

#include "tests/support/room_impulse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "analysis/bands.h"

namespace sornel::test {
namespace {

// ∫ f(x)/x dx / ∫ 1/x dx over [lowHz, highHz), on 2000 steps in log frequency (where 1/x dx is d(ln x)), in dB.
template <typename Power>
double PinkMeanDb(Power power, double lowHz, double highHz) {
  constexpr int kSteps = 2000;
  const double step = std::log(highHz / lowHz) / kSteps;
  double sum = 0.0;
  for (int i = 0; i < kSteps; ++i) sum += power(lowHz * std::exp((i + 0.5) * step));
  return 10.0 * std::log10(sum / kSteps);
}

// A flat path, a pure gain, whether it lies in the samples or in the gain and wherever the impulse lies: every band,
// the broadband figure and the smoothed response are that gain, and every relative figure is 0. A fault of scale
// (the FFT's, an amplitude taken for a power) shows here.
TEST(SteadyState, OfAGainIsThatGainEverywhere) {
  const struct {
    const char* label;
    double rateHz;
    std::size_t at;
    float sample;
    double gain;
  } cases[] = {
      {"0.5 in the samples at 48 kHz", 48000.0, 7, 0.5f, 1.0},
      {"0.5 as the gain at 48 kHz", 48000.0, 0, 1.0f, 0.5},
      {"0.5 in the samples at 44.1 kHz", 44100.0, 300, 0.5f, 1.0},
  };
  const double expectedDb = 20.0 * std::log10(0.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> impulse(c.at + 1, 0.0f);
    impulse[c.at] = c.sample;
    const SteadyState state(impulse, c.rateHz, c.gain);
    EXPECT_LE(state.ResolutionHz(), 0.1);
    const std::vector<SteadyStateBand> bands = state.Bands();
    ASSERT_EQ(bands.size(), 31u);
    for (const SteadyStateBand& band : bands) {
      SCOPED_TRACE(std::string(band.name));
      EXPECT_NEAR(band.gainDb, expectedDb, 1e-9);
      EXPECT_NEAR(band.relativeDb, 0.0, 1e-9);
    }
    EXPECT_NEAR(state.BroadbandGainDb(), expectedDb, 1e-9);
    EXPECT_NEAR(state.SmoothedGainDb(57.0), expectedDb, 1e-9);
  }
}

// A path whose power gain changes across every band: half a first difference, |H(f)|² = sin²(π f / rate), from
// -60 dB at 20 Hz to 0 dB at the Nyquist frequency. Its figures are integrated here with the 1/f weight: a band
// weighted flat instead (0.04 dB off at 16 kHz), a band edge off by a bin, or a reference that averages decibels
// instead of powers shows.
TEST(SteadyState, WeightsEachBandLikePinkNoise) {
  constexpr double kRate = 48000.0;
  const std::vector<float> impulse = {0.5f, -0.5f};
  const auto power = [](double hz) { return std::pow(std::sin(std::numbers::pi * hz / kRate), 2); };
  const SteadyState state(impulse, kRate);

  double reference = 0.0;
  int counted = 0;
  for (const analysis::ThirdOctaveBand& band : analysis::ThirdOctaveBands(kRate))
    if (band.centreHz >= 490.0 && band.centreHz <= 2050.0) {
      reference += std::pow(10.0, PinkMeanDb(power, band.lowHz, band.highHz) / 10.0);
      ++counted;
    }
  const double referenceDb = 10.0 * std::log10(reference / counted);

  const std::vector<analysis::ThirdOctaveBand> expected = analysis::ThirdOctaveBands(kRate);
  const std::vector<SteadyStateBand> bands = state.Bands();
  ASSERT_EQ(bands.size(), expected.size());
  for (std::size_t i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(std::string(bands[i].name));
    const double db = PinkMeanDb(power, expected[i].lowHz, expected[i].highHz);
    EXPECT_NEAR(bands[i].gainDb, db, 0.002);
    EXPECT_NEAR(bands[i].relativeDb, db - referenceDb, 0.002);
  }
  EXPECT_NEAR(state.BroadbandGainDb(), PinkMeanDb(power, 20.0, 20000.0), 0.002);
  const double twelfth = std::pow(2.0, 1.0 / 24.0);
  for (double hz : {31.0, 440.0, 9000.0}) {
    SCOPED_TRACE(hz);
    EXPECT_NEAR(state.SmoothedGainDb(hz), PinkMeanDb(power, hz / twelfth, hz * twelfth), 0.002);
  }
}

// A speaker's peaking filter and gain given beside the impulse response give the steady state of the path they make
// together: the same as that of the filter's own impulse response, run here sample by sample (direct form I, the
// Audio EQ Cookbook's coefficients, as the room's bq_peaking runs it), times the gain.
TEST(SteadyState, TakesInTheSpeakersPeaksAndGain) {
  constexpr double kRate = 48000.0;
  const RoomPeak peak{63.0, 4.0, 6.0};
  const double a = std::pow(10.0, peak.gainDb / 40.0), w0 = 2.0 * std::numbers::pi * peak.frequencyHz / kRate;
  const double alpha = std::sin(w0) / (2.0 * peak.q), a0 = 1.0 + alpha / a;
  const double b[3] = {(1.0 + alpha * a) / a0, -2.0 * std::cos(w0) / a0, (1.0 - alpha * a) / a0};
  const double feedback[2] = {-2.0 * std::cos(w0) / a0, (1.0 - alpha / a) / a0};
  std::vector<float> filtered(static_cast<std::size_t>(kRate));  // 1 s: the filter has rung out by -200 dB
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (std::size_t n = 0; n < filtered.size(); ++n) {
    const double x = n == 0 ? 0.8 : 0.0;
    const double y = b[0] * x + b[1] * x1 + b[2] * x2 - feedback[0] * y1 - feedback[1] * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    filtered[n] = static_cast<float>(y);
  }
  const SteadyState byTheFilter(filtered, kRate);
  const SteadyState byTheOptions(std::vector<float>{1.0f}, kRate, 0.8, {peak});
  const std::vector<SteadyStateBand> expected = byTheFilter.Bands(), bands = byTheOptions.Bands();
  ASSERT_EQ(bands.size(), expected.size());
  for (std::size_t i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(std::string(bands[i].name));
    EXPECT_NEAR(bands[i].gainDb, expected[i].gainDb, 1e-3);
  }
  EXPECT_GT(bands[5].gainDb - bands[9].gainDb, 4.0) << "63 Hz against 160 Hz: the peak is in its band";
}

// The impulse response's form, for several seeds and both rates: as long as it says; the same for the same seed and
// not for another; silent before the direct sound, which is 1.0 on the frame of its delay; nothing of note in the 3
// ms after it, so it is the first arrival; and the loudest sample after it a reflection (0.3 to 0.6, 3 to 15 ms
// later, the low-pass taps of ½ either side taken into account), weaker than the direct sound.
TEST(RoomImpulse, IsTheDirectSoundThenWeakerReflections) {
  for (double rate : {48000.0, 44100.0}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " at " + std::to_string(rate) + " Hz");
      RoomImpulseOptions options;
      options.rateHz = rate;
      options.seed = seed;
      options.directDelaySeconds = 0.0021;
      const std::vector<float> impulse = RoomImpulse(options);
      ASSERT_EQ(impulse.size(), static_cast<std::size_t>(std::lround(1.5 * rate)));
      EXPECT_EQ(impulse, RoomImpulse(options));
      RoomImpulseOptions other = options;
      other.seed = seed + 100;
      EXPECT_NE(impulse, RoomImpulse(other));

      const std::size_t direct = static_cast<std::size_t>(std::lround(0.0021 * rate));
      for (std::size_t n = 0; n < direct; ++n) ASSERT_EQ(impulse[n], 0.0f) << n;
      EXPECT_EQ(impulse[direct], 1.0f);
      const std::size_t early = static_cast<std::size_t>(0.003 * rate);
      for (std::size_t n = direct + 1; n < direct + early - 1; ++n) ASSERT_LT(std::fabs(impulse[n]), 0.1f) << n;

      const auto loudest = std::max_element(impulse.begin() + static_cast<std::ptrdiff_t>(direct) + 1, impulse.end(),
                                            [](float x, float y) { return std::fabs(x) < std::fabs(y); });
      const double afterMs = static_cast<double>(loudest - impulse.begin() - direct) * 1000.0 / rate;
      std::printf("seed %u at %g Hz: loudest after the direct sound %+.3f, %.2f ms after it\n", seed, rate, *loudest,
                  afterMs);
      // 0.3 to 0.6, and the tail beside it (some 0.03 RMS there).
      EXPECT_GE(std::fabs(*loudest), 0.25);
      EXPECT_LE(std::fabs(*loudest), 0.7);
      EXPECT_GE(afterMs, 3.0 - 1000.0 / rate);
      EXPECT_LE(afterMs, 15.0 + 1000.0 / rate);
    }
  }
}

// The energy in a stretch of `impulse` in dB, from `fromSeconds` for `seconds`.
double StretchDb(const std::vector<float>& impulse, double rateHz, double fromSeconds, double seconds) {
  double sum = 0.0;
  const std::size_t from = static_cast<std::size_t>(std::lround(fromSeconds * rateHz));
  const std::size_t to = from + static_cast<std::size_t>(std::lround(seconds * rateHz));
  for (std::size_t n = from; n < to; ++n) sum += static_cast<double>(impulse[n]) * impulse[n];
  return 10.0 * std::log10(sum);
}

// The tail alone (no mode) and the mode alone (no tail) decay by 60 dB in their RT60s, the defaults and others:
// a decay taken for the amplitude's where the power's was meant, or the tail's time for the mode's, shows. The tail is
// noise, so its stretches are a tenth of a second long (4,800 frames: ±0.2 dB); the mode's are whole periods. The
// mode rings at its frequency (its upward zero crossings in a second).
TEST(RoomImpulse, TheTailAndTheModeDecayAsTheirReverberationTimesSay) {
  constexpr double kRate = 48000.0;
  for (double rt60 : {0.45, 0.3}) {
    SCOPED_TRACE("tail RT60 " + std::to_string(rt60));
    RoomImpulseOptions options;
    options.tailRt60Seconds = rt60;
    options.modePeakDb = -300.0;
    const std::vector<float> impulse = RoomImpulse(options);
    const double dropDb = StretchDb(impulse, kRate, 0.05, 0.1) - StretchDb(impulse, kRate, 0.15, 0.1);
    std::printf("tail of RT60 %.2f s: %.2f dB from 50 to 150 ms (%.2f dB by its RT60)\n", rt60, dropDb, 6.0 / rt60);
    EXPECT_NEAR(dropDb, 6.0 / rt60, 0.5);
  }
  for (const auto& [hz, rt60] : {std::pair{50.0, 0.9}, std::pair{40.0, 0.6}}) {
    SCOPED_TRACE("mode at " + std::to_string(hz) + " Hz, RT60 " + std::to_string(rt60));
    RoomImpulseOptions options;
    options.modeHz = hz;
    options.modeRt60Seconds = rt60;
    options.tailEnergy = 0.0;
    const std::vector<float> impulse = RoomImpulse(options);
    const double periods = 10.0 / hz;
    const double dropDb = StretchDb(impulse, kRate, 0.1, periods) - StretchDb(impulse, kRate, 0.1 + periods, periods);
    EXPECT_NEAR(dropDb, 60.0 * periods / rt60, 0.05);
    int rising = 0;
    for (std::size_t n = static_cast<std::size_t>(0.1 * kRate) + 1; n < static_cast<std::size_t>(1.1 * kRate); ++n)
      rising += impulse[n - 1] < 0.0f && impulse[n] >= 0.0f ? 1 : 0;
    EXPECT_NEAR(rising, hz, 1);
  }
}

// The mode makes a peak in its band of the steady state: at 40, 50 and 63 Hz, with each of a few seeds, its band is at
// least 5 dB above the same response without the mode, and lifted more than either neighbour. (A mode near a band's
// edge shares its lift with the neighbour there: at 38 Hz the 31.5 Hz band may be lifted more than the 40 Hz one, at
// 70 Hz the 80 Hz band nearly as much as the 63 Hz one.)
TEST(RoomImpulse, ItsModeLiftsItsBandOfTheSteadyState) {
  constexpr double kRate = 48000.0;
  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(kRate);
  for (double hz : {40.0, 50.0, 63.0}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("mode at " + std::to_string(hz) + " Hz, seed " + std::to_string(seed));
      RoomImpulseOptions options;
      options.modeHz = hz;
      options.seed = seed;
      RoomImpulseOptions without = options;
      without.modePeakDb = -300.0;
      const std::vector<SteadyStateBand> with = SteadyState(RoomImpulse(options), kRate).Bands();
      const std::vector<SteadyStateBand> alone = SteadyState(RoomImpulse(without), kRate).Bands();
      std::size_t own = 0;
      while (!(hz >= bands[own].lowHz && hz < bands[own].highHz)) ++own;
      const auto lift = [&](std::size_t i) { return with[i].gainDb - alone[i].gainDb; };
      std::printf("mode at %g Hz, seed %u: band %s lifted %.2f dB, its neighbours %.2f and %.2f dB\n", hz, seed,
                  std::string(bands[own].name).c_str(), lift(own), lift(own - 1), lift(own + 1));
      EXPECT_GE(lift(own), 5.0);
      EXPECT_GT(lift(own), lift(own - 1));
      EXPECT_GT(lift(own), lift(own + 1));
    }
  }
}

}  // namespace
}  // namespace sornel::test
