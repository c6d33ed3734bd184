#pragma once
// What `sornel --measure` writes on a terminal from a Measurement (measure/measurement.h): the channel measured where
// the microphone's source has several, a table with a row per speaker (its levels, its level in dB SPL where
// calibrated, its trim, its delay and distance), the room's noise and the microphone's clock, then the verdict
// lines: how far each speaker is from the quietest (or the target) and its trim, the bands far from the speaker's
// average (a room mode, a dip), and the bands too close to the room's noise to tell.
//
// Threads: any (no state).

#include <ostream>
#include <string>
#include <vector>

#include "measure/measurement.h"

namespace sornel::measure {

// A band this far from the speaker's average or farther is named in a verdict.
inline constexpr double kBandVerdictDb = 6.0;

void WriteTable(const Measurement& measurement, std::ostream& out);

// Measured at several listening positions: every speaker's response averaged over them, a row per band, each figure
// with its spread across the positions, the bands whose spread is over kLeftAloneSpreadDb (measure/positions.h)
// marked. Nothing at one position.
void WritePositionsTable(const Measurement& measurement, std::ostream& out);

// The verdict lines, in the order of the speakers: "FC is 1.4 dB louder than the quietest: trim -1.4 dB", "LFE is
// 3.2 dB short of its level over the main speakers (--lfe-gain): trim +3.2 dB",
// "FL: 63 Hz is 7.2 dB above the speaker's average: a room mode?", "FL: 20, 25 Hz under 10 dB signal-to-noise: not
// measured".
std::vector<std::string> Verdicts(const Measurement& measurement);

}  // namespace sornel::measure
