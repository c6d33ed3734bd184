// The measurements that judge the reference recording, checked on small signals whose figures are
// known exactly, so a recording test cannot pass because a measurement is broken.

#include "tools/recording_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace sornel {
namespace {

// One second of signal is 44,100 frames at this rate, so a tone of a whole number of hertz
// completes whole periods in it and its textbook level, amplitude / sqrt(2), holds without a
// partial cycle to skew it.
constexpr double kRate = 44'100.0;

// Interleaved stereo frames from one function per channel.
std::vector<int16_t> Stereo(size_t frames, const std::function<int16_t(size_t)>& left,
                            const std::function<int16_t(size_t)>& right) {
  std::vector<int16_t> out;
  // Frame i lands at indices 2i (left) and 2i + 1 (right), the order behind channel numbers 0 and
  // 1 in the tests below.
  for (size_t i = 0; i < frames; ++i) {
    out.push_back(left(i));
    out.push_back(right(i));
  }
  return out;
}

// Starts at phase zero and rounds to the nearest integer, so the amplitude must fit in 16 bits.
// With 10,000 at 441 Hz a period is 100 frames, and frame 25 gives the crest, 10,000.
std::function<int16_t(size_t)> Sine(double amplitude, double hz, double rate = kRate) {
  // Capturing by value lets the returned function outlive this call's arguments.
  return [=](size_t i) {
    return static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate)));
  };
}

// Begins with a positive half: half_period 10 gives +amplitude for frames 0 to 9 and -amplitude
// for 10 to 19. Every sample has the same magnitude, so the RMS equals the amplitude even when the
// signal ends mid-cycle. half_period must not be zero, as it is a divisor.
std::function<int16_t(size_t)> Square(int16_t amplitude, size_t half_period) {
  return [=](size_t i) { return static_cast<int16_t>((i / half_period) % 2 ? -amplitude : amplitude); };
}

std::function<int16_t(size_t)> Constant(int16_t v) {
  return [=](size_t) { return v; };
}

// Levels are relative to 32768, so an RMS of 16384 is 20 * log10(0.5), about -6.02 dBFS, and a
// sine of amplitude 10,000 has an RMS of about 7071, or -13.32 dBFS.
TEST(RecordingMeasureRms, KnownLevelsPerChannel) {
  struct Case {
    std::string name;
    std::vector<int16_t> samples;
    double leftDbfs, rightDbfs;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"full-scale square left, half-scale square right", Stereo(1000, Square(32767, 10), Square(16384, 7)),
       20 * std::log10(32767.0 / 32768.0), 20 * std::log10(0.5)},
      {"sine left (whole periods), silence right", Stereo(44'100, Sine(10'000, 441), Constant(0)),
       20 * std::log10(10'000.0 / std::sqrt(2.0) / 32768.0), -inf},
      {"DC of -32768 is full scale", Stereo(10, Constant(-32768), Constant(1)), 0.0, 20 * std::log10(1.0 / 32768.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int channel = 0; channel < 2; ++channel) {
      const double want = channel == 0 ? c.leftDbfs : c.rightDbfs;
      const double got = RmsDbfs(c.samples, channel);
      // Silence needs exact equality: the difference of two equal infinities is NaN, which is
      // within no tolerance.
      if (std::isinf(want)) {
        EXPECT_EQ(got, want) << "channel " << channel;
      } else {
        EXPECT_NEAR(got, want, 1e-3) << "channel " << channel;
      }
    }
  }
  EXPECT_EQ(RmsDbfs({}, 0), -inf);
}

TEST(RecordingMeasurePeak, LargestMagnitudeOfEachChannelAlone) {
  // The left channel is 100, -32768, 300, -2 and the right is -5, 7, 32767, 0. The magnitude of
  // -32768 does not fit in int16_t, so the peak has to be taken in a wider type.
  const std::vector<int16_t> samples = {100, -5, -32768, 7, 300, 32767, -2, 0};
  EXPECT_EQ(PeakAbs(samples, 0), 32768);
  EXPECT_EQ(PeakAbs(samples, 1), 32767);
  EXPECT_EQ(PeakAbs(std::vector<int16_t>{0, 9, 3}, 0), 0);  // the trailing 3 is half a frame: ignored
  EXPECT_EQ(PeakAbs({}, 1), 0);
}

TEST(RecordingMeasureCorrelation, KnownRelations) {
  const auto noise = [](size_t i) {  // deterministic, mean near zero, not periodic in the range
    // Keeps bits 16 to 29 of the product, 0 to 16383, and shifts them to -8192..8191. That leaves
    // room for the negated and the +1000 variants below to stay within 16 bits.
    return static_cast<int16_t>(static_cast<int32_t>((i * 2654435761u) >> 16 & 0x3fff) - 0x2000);
  };
  struct Case {
    std::string name;
    std::vector<int16_t> samples;
    double want;
    double tolerance;
  };
  // The offset case holds only if each channel's mean is removed first. The constant channel has
  // no variance, which would make the quotient 0/0, so its zero tolerance demands a result of
  // exactly 0.
  const Case cases[] = {
      {"a signal with itself", Stereo(5000, noise, noise), 1.0, 1e-12},
      {"a signal with its negation", Stereo(5000, noise, [&](size_t i) { return static_cast<int16_t>(-noise(i)); }),
       -1.0, 1e-12},
      {"a signal with itself plus an offset",
       Stereo(5000, noise, [&](size_t i) { return static_cast<int16_t>(noise(i) + 1000); }), 1.0, 1e-12},
      {"sine and cosine over whole periods",
       Stereo(44'100, Sine(20'000, 100),
              [](size_t i) {
                // A quarter period ahead of the left sine, so the products cancel over the 100
                // whole periods; the looser tolerance leaves room for rounding to integers.
                return static_cast<int16_t>(std::lround(20'000 * std::cos(2.0 * std::numbers::pi * 100 * i / kRate)));
              }),
       0.0, 1e-4},
      {"a constant channel", Stereo(100, noise, Constant(5)), 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(Correlation(c.samples), c.want, c.tolerance);
  }
}

TEST(RecordingMeasureSeam, LoopStepAgainstOrdinarySteps) {
  struct Case {
    std::string name;
    std::vector<int16_t> samples;
    int channel;
    int32_t seamStep;
    // A negative value means the percentile is not checked for this case.
    int32_t percentileStep;
    bool smooth;
  };
  const auto ramp = [](size_t i) { return static_cast<int16_t>(i); };
  // The seam step runs from the last frame back to the first. The flat channel has 0 against 0 and
  // must count as smooth, so a seam equal to the percentile passes. The 100 Hz sine has 441 frames
  // per period, so 4410 frames are ten periods and its seam step is 142, at the zero crossing
  // where a sine is steepest.
  const Case cases[] = {
      // 0..999 climbs by 1, then jumps back down by 999.
      {"ramp jumps at the seam", Stereo(1000, ramp, Constant(0)), 0, 999, 1, false},
      {"the other channel of the ramp is flat", Stereo(1000, ramp, Constant(0)), 1, 0, 0, true},
      // A sine over whole periods continues across the seam like anywhere else.
      {"sine over whole periods", Stereo(4410, Constant(0), Sine(10'000, 100)), 1,
       std::abs(Sine(10'000, 100)(0) - Sine(10'000, 100)(4409)), -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SeamCheck seam = CheckSeam(c.samples, c.channel, 0.99);
    EXPECT_EQ(seam.seamStep, c.seamStep);
    if (c.percentileStep >= 0) {
      EXPECT_EQ(seam.percentileStep, c.percentileStep);
    }
    EXPECT_EQ(seam.smooth, c.smooth);
  }
}

TEST(RecordingMeasureSeam, PercentileRanksTheInnerSteps) {
  // Inner steps 1, 2, ..., 9 (x = 0, 1, 3, 6, ...); the seam step back to 0 is 45.
  std::vector<int16_t> samples;
  int16_t x = 0;
  // Step 0 stores the starting 0, so ten frames (0, 1, 3, 6, ... 45) enclose nine inner steps.
  // Fraction 0.5 must then pick the fifth smallest, and even the largest, 9, is below the seam's
  // 45.
  for (int step = 0; step <= 9; ++step) {
    x = static_cast<int16_t>(x + step);
    samples.push_back(x);
    samples.push_back(0);
  }
  EXPECT_EQ(CheckSeam(samples, 0, 0.0).percentileStep, 1);
  EXPECT_EQ(CheckSeam(samples, 0, 0.5).percentileStep, 5);
  EXPECT_EQ(CheckSeam(samples, 0, 1.0).percentileStep, 9);
  EXPECT_EQ(CheckSeam(samples, 0, 1.0).seamStep, 45);
  EXPECT_FALSE(CheckSeam(samples, 0, 1.0).smooth);
}

TEST(RecordingMeasureBands, ThirtyContiguousThirdOctavesFrom20HzTo16kHz) {
  const auto bands = ThirdOctaveBands();
  // Stops here on a wrong count, since front() and back() need a non-empty list.
  ASSERT_EQ(bands.size(), 30u);
  // Centres are a factor of 2^(1/3) apart, so the first lies 29 steps below 16 kHz: 16,000 /
  // 2^(29/3) = 19.686. Edges lie 2^(1/6) either side of a centre.
  EXPECT_NEAR(bands.front().centreHz, 19.686, 1e-3);
  EXPECT_NEAR(bands.back().centreHz, 16'000.0, 1e-9);
  EXPECT_NEAR(bands.front().lowHz, 17.538, 1e-3);
  EXPECT_NEAR(bands.back().highHz, 17'959.4, 0.1);
  for (size_t b = 0; b + 1 < bands.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_NEAR(bands[b].highHz, bands[b + 1].lowHz, 1e-9);
  }
}

// Which band index (of ThirdOctaveBands) a frequency falls in; -1 for none.
int BandOf(double hz) {
  const auto bands = ThirdOctaveBands();
  for (size_t b = 0; b < bands.size(); ++b) {
    // The upper edge is excluded, so a frequency on a shared edge belongs to the higher band
    // alone.
    if (hz >= bands[b].lowHz && hz < bands[b].highHz) return static_cast<int>(b);
  }
  return -1;
}

TEST(RecordingMeasureBands, SinePowerLandsInItsOwnBandOfItsOwnChannel) {
  // 44,100 frames: the bins are exactly 1 Hz apart, so whole-hertz sines fall on one bin each.
  struct Case {
    std::string name;
    double leftHz, rightHz;
  };
  const Case cases[] = {
      {"1 kHz left, 100 Hz right", 1000, 100},
      {"just under the 1 kHz band's upper edge (1122.5 Hz)", 1122, 25},
      {"just over it, in the 1.25 kHz band", 1123, 16'000},
      {"lowest and highest bands", 20, 17'959},
  };
  const auto bands = ThirdOctaveBands();
  const double amplitude = 16'000;
  const double want_db = 20 * std::log10(amplitude / std::sqrt(2.0) / 32768.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = Stereo(44'100, Sine(amplitude, c.leftHz), Sine(amplitude, c.rightHz));
    for (int channel = 0; channel < 2; ++channel) {
      const double hz = channel == 0 ? c.leftHz : c.rightHz;
      const int expected_band = BandOf(hz);
      // An index of -1 would match no band below, and the check of the sine's own level would be
      // skipped silently.
      ASSERT_GE(expected_band, 0) << hz << " Hz must be inside the measured range";
      const auto levels = BandLevelsDb(samples, channel, kRate, bands);
      ASSERT_EQ(levels.size(), bands.size());
      // Checking the remaining bands too catches leakage from the other channel, whose tone lies
      // in a different band in each case.
      for (size_t b = 0; b < levels.size(); ++b) {
        if (static_cast<int>(b) == expected_band) {
          EXPECT_NEAR(levels[b], want_db, 0.01) << "channel " << channel << ", " << hz << " Hz";
        } else {
          // Only rounding noise elsewhere: far below the sine.
          EXPECT_LT(levels[b], want_db - 80) << "channel " << channel << ", band " << b;
        }
      }
    }
  }
}

TEST(RecordingMeasureBands, BandPowersAddUpToTheMeanSquare) {
  // Two sines in different bands: their powers add, and each band holds its own share.
  const auto samples = Stereo(
      44'100,
      [](size_t i) {
        // The peaks sum to at most 12,000, so nothing overflows 16 bits.
        return static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 63 * i / kRate) +
                                                4000 * std::sin(2 * std::numbers::pi * 4000 * i / kRate)));
      },
      Constant(0));
  const auto bands = ThirdOctaveBands();
  const auto levels = BandLevelsDb(samples, 0, kRate, bands);
  EXPECT_NEAR(levels[BandOf(63)], 20 * std::log10(8000 / std::sqrt(2.0) / 32768.0), 0.01);
  EXPECT_NEAR(levels[BandOf(4000)], 20 * std::log10(4000 / std::sqrt(2.0) / 32768.0), 0.01);
  double total = 0;
  // Decibels cannot be added directly, so each level goes back to power first; a band at minus
  // infinity contributes 0. The two tones, about -15.26 and -21.28 dB, total about -14.29 dB.
  for (double l : levels) total += std::pow(10.0, l / 10.0);
  EXPECT_NEAR(10 * std::log10(total), RmsDbfs(samples, 0), 0.01);
}

TEST(RecordingMeasureBands, SilenceAndEmptyInputGiveMinusInfinity) {
  const auto bands = ThirdOctaveBands();
  for (const auto& levels :
       {BandLevelsDb(Stereo(1000, Constant(0), Constant(0)), 0, kRate, bands), BandLevelsDb({}, 1, kRate, bands)}) {
    // Empty input must still yield one level per band, so callers can index the result by band.
    ASSERT_EQ(levels.size(), bands.size());
    for (double l : levels) EXPECT_EQ(l, -std::numeric_limits<double>::infinity());
  }
}

}  // namespace
}  // namespace sornel
