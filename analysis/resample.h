#pragma once
// Changing a signal's rate, to compare what was played (at the recording's 44.1 kHz) with what the sink made of
// it at its own rate.
//
// Threads: any thread (no state).

#include <span>
#include <vector>

namespace sornel::analysis {

// `interleaved` (frames of `channels` samples at `fromHz`) at `toHz`, through libsoxr at its very high quality
// with a linear-phase filter. From 44.1 to 48 kHz, measured with sines: within 0.01 dB up to 20.3 kHz (92 % of
// the lower rate's Nyquist frequency), -4 dB at 21 kHz, -32 dB at 21.5 kHz. The output is aligned in time with
// the input, with no added delay: output frame t · toHz is input time t. It holds round(frames · toHz / fromHz)
// frames, the input's duration. At equal rates the input comes back unchanged. Throws std::invalid_argument for
// a rate or channel count that is not positive and std::runtime_error when libsoxr fails.
std::vector<float> Resample(std::span<const float> interleaved, int channels, double fromHz, double toHz);

}  // namespace sornel::analysis
