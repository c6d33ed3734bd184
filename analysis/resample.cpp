#include "analysis/resample.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace sornel::analysis {

std::vector<float> Resample(std::span<const float> interleaved, int channels, double fromHz, double toHz) {
  if (channels <= 0 || !(fromHz > 0.0) || !(toHz > 0.0))
    throw std::invalid_argument("Resample: rates and channel count must be positive");
  const auto stride = static_cast<std::size_t>(channels);
  const std::size_t inFrames = interleaved.size() / stride;
  if (fromHz == toHz) return {interleaved.begin(), interleaved.begin() + inFrames * stride};

  // The input's duration in output frames, rounded as libsoxr rounds it.
  const auto outFrames = static_cast<std::size_t>(std::llround(static_cast<double>(inFrames) * toHz / fromHz));
  std::vector<float> out(outFrames * stride);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  std::size_t doneFrames = 0;
  // One call with the whole input: libsoxr removes its filter's delay and flushes the tail itself.
  const soxr_error_t error = soxr_oneshot(fromHz, toHz, static_cast<unsigned>(channels), interleaved.data(), inFrames,
                                          nullptr, out.data(), outFrames, &doneFrames, &io, &quality, nullptr);
  if (error) throw std::runtime_error(std::string("Resample: libsoxr: ") + error);
  out.resize(doneFrames * stride);
  return out;
}

}  // namespace sornel::analysis
