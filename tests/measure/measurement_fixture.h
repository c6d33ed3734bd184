#pragma once
// Measurements made in code for the tests of measure/: a band list like the analysis makes, and a realistic room.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "measure/measurement.h"
#include "speakers/speaker.h"

namespace sornel::test {

speakers::Speaker SpeakerCalled(std::string_view shortName);

// The 31 third-octave bands from 20 Hz to 20 kHz, each with `response(centreHz)` as its figure and a
// signal-to-noise ratio of 40 dB; a band for which `response` gives nothing has no figure and 6 dB.
std::vector<measure::BandFigure> Bands(const std::function<std::optional<double>(double centreHz)>& response);

// A heard speaker with those bands and levels made up but plausible (-30 dBFS Z, no SPL, no trim, no delay).
measure::SpeakerFigures HeardSpeaker(std::string_view shortName, std::vector<measure::BandFigure> bands);

// A room as the command would find it: FL, FR and C heard, FR with a room mode of +9 dB at 63 Hz, the lowest
// band and 16k and 20k too weak to be measured; the LFE not heard.
measure::Measurement ExampleMeasurement();

// A path in the tests' temporary folder, its name made of `name` and the process's id (the cases of a test
// program run as processes side by side).
std::string TempPath(std::string_view name);

}  // namespace sornel::test
