// The third-octave bands the check reports in: their names, their edges and where the Nyquist frequency cuts
// them, at the rates a sink runs at.

#include "analysis/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using sornel::analysis::ThirdOctaveBand;
using sornel::analysis::ThirdOctaveBands;

namespace {

const std::vector<std::string> kAllNames = {"20",  "25",   "31.5",  "40",   "50",    "63",   "80",    "100",
                                            "125", "160",  "200",   "250",  "315",   "400",  "500",   "630",
                                            "800", "1k",   "1.25k", "1.6k", "2k",    "2.5k", "3.15k", "4k",
                                            "5k",  "6.3k", "8k",    "10k",  "12.5k", "16k",  "20k"};

std::vector<std::string> Names(const std::vector<ThirdOctaveBand>& bands) {
  std::vector<std::string> names;
  for (const ThirdOctaveBand& b : bands) names.emplace_back(b.name);
  return names;
}

TEST(ThirdOctaveBands, BaseTenCentresFromTwentyHertzToTwentyKilohertzWithTheirNominalNames) {
  const auto bands = ThirdOctaveBands(48000.0);
  ASSERT_EQ(Names(bands), kAllNames);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(bands[i].name);
    const double centre = 1000.0 * std::pow(10.0, (static_cast<double>(i) - 17.0) / 10.0);
    EXPECT_NEAR(bands[i].centreHz, centre, 1e-9 * centre);
    EXPECT_NEAR(bands[i].lowHz, centre * std::pow(10.0, -0.05), 1e-9 * centre);
    EXPECT_NEAR(bands[i].highHz, centre * std::pow(10.0, 0.05), 1e-9 * centre);
    // Neighbouring bands share an edge: no frequency is counted twice or left out.
    if (i > 0) {
      EXPECT_NEAR(bands[i].lowHz, bands[i - 1].highHz, 1e-9 * centre);
    }
  }
  EXPECT_NEAR(bands.front().centreHz, 19.953, 0.001);  // named "20"
  EXPECT_NEAR(bands[17].centreHz, 1000.0, 1e-9);       // "1k"
  EXPECT_NEAR(bands.back().highHz, 22387.2, 0.1);      // below 24 kHz: not cut at 48 kHz
}

struct NyquistCase {
  double rateHz;
  std::size_t bands;
  const char* lastName;
  double lastHighHz;
};

TEST(ThirdOctaveBands, TheNyquistFrequencyCutsTheBandItFallsInAndDropsTheBandsAboveIt) {
  const NyquistCase cases[] = {
      {44100.0, 31, "20k", 22050.0},  // the 20k band runs to 22.05 kHz instead of 22.39
      {48000.0, 31, "20k", 22387.2},  // uncut
      {96000.0, 31, "20k", 22387.2},  // no band above 20k
      {32000.0, 30, "16k", 16000.0},  // 20k starts at 17.8 kHz, past 16 kHz: left out
      {22050.0, 28, "10k", 11025.0},  // 12.5k starts at 11.2 kHz
  };
  for (const NyquistCase& c : cases) {
    SCOPED_TRACE(c.rateHz);
    const auto bands = ThirdOctaveBands(c.rateHz);
    ASSERT_EQ(bands.size(), c.bands);
    EXPECT_EQ(bands.back().name, c.lastName);
    EXPECT_NEAR(bands.back().highHz, c.lastHighHz, 0.1);
    EXPECT_LT(bands.back().lowHz, c.rateHz / 2);
  }
}

}  // namespace
