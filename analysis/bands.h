#pragma once
// The third-octave bands the commands report spectra in: IEC 61260 base 10, centres 1000 · 10^(n/10) Hz for
// n = -17 … 13 (20 Hz to 20 kHz, 31 bands), edges at centre · 10^(±1/20), each with its nominal name.
//
// Threads: any thread (no state).

#include <string_view>
#include <vector>

namespace sornel::analysis {

struct ThirdOctaveBand {
  std::string_view name;  // the nominal centre: "20", "31.5", "1k", "12.5k", ...
  double centreHz;        // the exact centre, 1000 · 10^(n/10)
  double lowHz;           // inclusive
  double highHz;          // exclusive; the Nyquist frequency where the band's own upper edge lies beyond it
};

// The bands that can be measured at `rateHz`, lowest first: all 31 at 44.1 kHz and above (the 20k band then runs
// to the Nyquist frequency, 22.05 kHz at 44.1 kHz); bands whose lower edge reaches the Nyquist frequency are left
// out (at 32 kHz the list ends with 16k).
std::vector<ThirdOctaveBand> ThirdOctaveBands(double rateHz);

}  // namespace sornel::analysis
