#pragma once
// Measurements given as figures, for the tests and the benchmark of the correction (measure/correction_design.h):
// a speaker's bands and fine response as the analysis gives them for a path whose response is known, made of room
// modes (the Audio EQ Cookbook's peaking biquads, computed here, never with the design's code) and any shape.
//
// Threads: any (pure functions).

#include <functional>
#include <string_view>
#include <vector>

#include "measure/measurement.h"

namespace sornel::test {

// A room mode (or a dip) as a peaking biquad.
struct Mode {
  double hz = 0.0;
  double q = 1.0;
  double gainDb = 0.0;
};

// The modes' gain together in dB at `hz`, at `rateHz`.
double ModesDb(const std::vector<Mode>& modes, double hz, double rateHz = 48000.0);

// A response's power mean over [lowHz, highHz] in equal steps of log frequency, in dB.
double MeanDb(const std::function<double(double hz)>& responseDb, double lowHz, double highHz);

// A heard speaker with the bands and fine response of `responseDb`: each band its power mean over its third
// octave, each fine point over 1/12 octave, both re its mean over 500 Hz to 2 kHz (over every band measured where
// nothing is measured there), nothing where the response is 30 dB under that. `levelDb` is its bands' reference (its
// level over 500 Hz to 2 kHz at the microphone); its Z-, C- and A-weighted levels are made up but plausible (-30,
// -30.5 and -32 dBFS), its delay `delayMs` and its distance what that is at the speed of sound.
measure::SpeakerFigures SpeakerHeardThrough(std::string_view shortName, double levelDb, double delayMs,
                                            const std::function<double(double hz)>& responseDb);

}  // namespace sornel::test
