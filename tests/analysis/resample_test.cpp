// Bringing what was played to the sink's rate: the resampled signal must be the same sound at the new rate, in
// level, spectrum and time, or every comparison after it measures the resampler instead of the path.

#include "analysis/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/level.h"
#include "analysis/transfer.h"
#include "tests/analysis/test_signals.h"

using sornel::analysis::Resample;
using sornel::test::PeriodicPinkNoise;

namespace {

// The same continuous signal sampled at both rates: what a perfect resampler would give.
struct RateCase {
  double fromHz;
  double toHz;
};

TEST(Resample, MatchesTheSameSignalGeneratedAtTheNewRateInTimeAndInEveryBand) {
  const RateCase cases[] = {{44100.0, 48000.0}, {48000.0, 44100.0}, {44100.0, 96000.0}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromHz << " Hz to " << c.toHz << " Hz");
    const std::vector<float> source = PeriodicPinkNoise(3.0, c.fromHz, 61);
    const std::vector<float> wanted = PeriodicPinkNoise(3.0, c.toHz, 61);
    const std::vector<float> got = Resample(source, 1, c.fromHz, c.toHz);
    ASSERT_EQ(got.size(), wanted.size());

    // No added delay: the best alignment is lag 0.
    const std::span<const float> firstSecond = std::span<const float>(wanted).first(static_cast<std::size_t>(c.toHz));
    const auto alignment = sornel::analysis::FindLag(firstSecond, got, 0, 1000);
    EXPECT_EQ(alignment.lagFrames, 0u);
    EXPECT_GT(alignment.peak, 0.999);

    // Sample by sample, away from the ends (where the resampler cannot know that the signal repeats), the
    // difference lies far below the signal: not only the spectrum but the waveform is in place.
    const std::size_t margin = static_cast<std::size_t>(0.1 * c.toHz);
    std::vector<float> difference;
    for (std::size_t i = margin; i + margin < got.size(); ++i) difference.push_back(got[i] - wanted[i]);
    const double signalDb = sornel::analysis::RmsDb(wanted);
    EXPECT_LT(sornel::analysis::RmsDb(difference) - signalDb, -60.0);

    // Band by band, within 0.01 dB from 40 Hz to 16 kHz (the top bands lie partly above the pass band when
    // going down from 48 kHz).
    const auto t = sornel::analysis::EstimateTransfer(wanted, got, c.toHz);
    for (std::size_t b = 0; b < t.bands.size(); ++b) {
      if (t.bands[b].centreHz < 39.0 || t.bands[b].centreHz > 16500.0) continue;
      SCOPED_TRACE(t.bands[b].name);
      EXPECT_NEAR(t.bandGainsDb[b], 0.0, 0.01);
    }
  }
}

TEST(Resample, KeepsChannelsApartAndTheDurationWhole) {
  // Left: a 1 kHz sine; right: silence. Interleaved resampling must not mix them or shift one against the other.
  const std::size_t frames = 44100;
  std::vector<float> stereo(2 * frames, 0.0f);
  for (std::size_t n = 0; n < frames; ++n)
    stereo[2 * n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 44100.0));
  const std::vector<float> out = Resample(stereo, 2, 44100.0, 48000.0);
  ASSERT_EQ(out.size(), 2u * 48000u);
  double rightEnergy = 0.0;
  for (std::size_t n = 0; n < 48000; ++n) rightEnergy += static_cast<double>(out[2 * n + 1]) * out[2 * n + 1];
  EXPECT_EQ(rightEnergy, 0.0);
  // The sine's phase is kept: frame m is time m / 48000 (checked away from the ends).
  for (std::size_t m = 4800; m < 43200; m += 997) {
    SCOPED_TRACE(m);
    EXPECT_NEAR(out[2 * m], 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * m / 48000.0), 1e-4);
  }
  // The input's duration, rounded to whole frames: 441 frames are exactly 480 at 48 kHz, 442 are 481.09 and
  // 447 are 486.53.
  for (const auto& [in, out] : {std::pair{441u, 480u}, {442u, 481u}, {447u, 487u}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Resample(std::vector<float>(2 * in, 0.1f), 2, 44100.0, 48000.0).size(), 2u * out);
  }
}

TEST(Resample, AtEqualRatesGivesTheInputBackAndRefusesNonsense) {
  const std::vector<float> signal = sornel::test::PinkishNoise(1001, 71);
  EXPECT_EQ(Resample(signal, 1, 48000.0, 48000.0), signal);
  // A trailing partial frame is dropped, as everywhere in the analysis.
  const std::vector<float> stereo(signal.begin(), signal.end());
  EXPECT_EQ(Resample(stereo, 2, 48000.0, 48000.0).size(), 1000u);
  EXPECT_THROW(Resample(signal, 0, 44100.0, 48000.0), std::invalid_argument);
  EXPECT_THROW(Resample(signal, 1, 0.0, 48000.0), std::invalid_argument);
  EXPECT_THROW(Resample(signal, 1, 44100.0, -1.0), std::invalid_argument);
}

}  // namespace
