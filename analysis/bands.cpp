#include "analysis/bands.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sornel::analysis {
namespace {

constexpr int kFirstBand = -17;  // 1000 · 10^(-1.7) = 19.95 Hz
constexpr std::array<std::string_view, 31> kNames = {
    "20",    "25",  "31.5", "40",   "50",  "63",  "80",    "100",   "125",  "160", "200",
    "250",   "315", "400",  "500",  "630", "800", "1k",    "1.25k", "1.6k", "2k",  "2.5k",
    "3.15k", "4k",  "5k",   "6.3k", "8k",  "10k", "12.5k", "16k",   "20k",
};

}  // namespace

std::vector<ThirdOctaveBand> ThirdOctaveBands(double rateHz) {
  const double nyquistHz = rateHz / 2.0;
  const double halfBand = std::pow(10.0, 1.0 / 20.0);
  std::vector<ThirdOctaveBand> bands;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const double centreHz = 1000.0 * std::pow(10.0, (kFirstBand + static_cast<int>(i)) / 10.0);
    const double lowHz = centreHz / halfBand;
    if (lowHz >= nyquistHz) break;
    bands.push_back({kNames[i], centreHz, lowHz, std::min(centreHz * halfBand, nyquistHz)});
  }
  return bands;
}

}  // namespace sornel::analysis
