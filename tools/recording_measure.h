#pragma once
// Measurements of a stereo recording, taken on the 16-bit samples exactly as they are stored.
//
// Every function reads interleaved signed 16-bit stereo frames (left first) and is pure: no state,
// no I/O. The recording generator checks its own output with them before it writes anything, and the
// tests use them on the recording read back out of the embedded archive, so both judge the same
// figures the same way.
//
// Threads: any thread. The FFT planner behind BandLevelsDb is not reentrant, so planning is
// serialised by an internal lock; the transforms themselves run concurrently.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sornel {

// One third-octave band: base-2 centre 1000 * 2^(k/3) Hz, edges at centre * 2^(-1/6) and * 2^(+1/6).
struct ThirdOctaveBand {
  double centreHz;
  double lowHz;   // inclusive
  double highHz;  // exclusive
};

// The 30 bands centred from 20 Hz (k = -17, 19.69 Hz) to 16 kHz (k = 12), lowest first.
std::vector<ThirdOctaveBand> ThirdOctaveBands();

// Number of frames in an interleaved stereo buffer (a trailing odd sample is ignored).
size_t StereoFrameCount(std::span<const int16_t> interleaved);

// Power of one channel in each band of `bands`, from one FFT over the whole channel (the recording
// loops, so the whole channel is one period and no window is applied). Each figure is the band's
// share of the channel's mean square relative to full scale, in dB: 10 * log10(sum over the band's
// bins of 2 * |X_k|^2 / N^2 / 32768^2). An empty band gives -infinity.
// `channel` is 0 (left) or 1 (right).
std::vector<double> BandLevelsDb(std::span<const int16_t> interleaved, int channel, double sampleRateHz,
                                 const std::vector<ThirdOctaveBand>& bands);

// 20 * log10(rms / 32768) of one channel; -infinity for silence or an empty buffer.
double RmsDbfs(std::span<const int16_t> interleaved, int channel);

// Largest |sample| of one channel (32768 for a sample of -32768); 0 for an empty buffer.
int32_t PeakAbs(std::span<const int16_t> interleaved, int channel);

// Pearson correlation of left and right; 0 when either channel is constant.
double Correlation(std::span<const int16_t> interleaved);

// The loop seam of one channel: the step from the last frame back to the first, against the
// ordinary steps |x[n+1] - x[n]| inside the recording.
struct SeamCheck {
  int32_t seamStep;        // |x[0] - x[N-1]|
  int32_t percentileStep;  // the requested percentile of the N-1 inner steps
  bool smooth;             // seamStep <= percentileStep
};

// `percentile` in [0, 1], e.g. 0.99; the value taken is the inner step of rank
// floor(percentile * (N - 2)) in ascending order. Needs at least 2 frames (else all zero, smooth).
SeamCheck CheckSeam(std::span<const int16_t> interleaved, int channel, double percentile);

}  // namespace sornel
