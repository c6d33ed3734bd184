#pragma once
// Stereo pink noise built in the frequency domain, one period long, so it loops without a seam.
//
// Both channels get the same fixed 1/f power magnitudes (random magnitudes would scatter the
// third-octave levels by far more than a tenth of a decibel) and independent random phases from a
// seeded std::mt19937_64, mapped to [0, 2*pi) by our own code so every standard library gives the
// same phases. A few rounds of clipping in time followed by restoring the exact magnitudes (keeping
// the new phases) lower the crest factor; the right channel's phases are then nudged so the
// channels' cross-power sums to zero; the result is scaled to the RMS asked for, limited to the
// peak asked for and rounded to 16 bits. FFTW runs with ESTIMATE plans and no wisdom, each channel on
// its own thread with single-threaded transforms, so the same seed gives the same samples on every
// run.
//
// Threads: call from one thread; it starts one helper thread of its own and joins it before
// returning. It plans FFTs, so no other FFTW planning may run at the same time.

#include <cstdint>
#include <vector>

#include "tools/recording_layout.h"

namespace sornel {

struct PinkSynthesisSettings {
  int32_t frames = kRecordingFrames;
  double sampleRateHz = 44'100.0;
  double lowCutHz = 15.0;       // bins below are silent: under the 20 Hz band's lower edge (17.5 Hz)
  double highCutHz = 19'000.0;  // bins above are silent: over the 16 kHz band's upper edge (17.96 kHz)
  double rmsDbfs = -10.0;
  int32_t peakLimit = 31'656;  // no sample beyond +/- this
  double clipRatio = 2.7;      // clipping level of the rounds, relative to the RMS
  int rounds = 4;
  uint64_t seed = 0;
};

struct PinkSynthesisReport {
  int64_t samplesLimited = 0;  // samples cut to the peak limit in the final 16-bit pass (both channels)
  double peakBeforeLimitRatio[2] = {0.0, 0.0};  // largest |x| / RMS of the last period, per channel
  int32_t startOffsetFrames = 0;                // where the loop was cut open so its seam is an ordinary step
};

// Interleaved left/right 16-bit frames, settings.frames of them. `report` may be null.
std::vector<int16_t> SynthesizeStereoPink(const PinkSynthesisSettings& settings, PinkSynthesisReport* report);

}  // namespace sornel
