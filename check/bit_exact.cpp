#include "check/bit_exact.h"

#include <algorithm>
#include <cmath>

namespace sornel::check {

int16_t StoredSigned16(float x) {
  // Scaling by a power of two is exact in float, so only the final rounding matters; lrintf rounds ties to even
  // in the default rounding mode.
  const float scaled = x * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(scaled));
}

float StoredSample(float x, SinkSampleFormat format) {
  switch (format) {
    case SinkSampleFormat::kSigned16:
      return static_cast<float>(StoredSigned16(x)) / 32768.0f;
    case SinkSampleFormat::kFloat32:
      break;
  }
  return x;
}

BitExactComparison CompareBitExact(std::span<const float> played, std::span<const float> heard,
                                   SinkSampleFormat format) {
  BitExactComparison result;
  result.comparedFrames = std::min(played.size(), heard.size());
  for (std::size_t i = 0; i < result.comparedFrames; ++i) {
    const float expected = StoredSample(played[i], format);
    if (heard[i] == expected) continue;
    if (result.differingFrames++ == 0) {
      result.firstDifferingFrame = i;
      result.heard = heard[i];
      result.expected = expected;
    }
  }
  return result;
}

}  // namespace sornel::check
