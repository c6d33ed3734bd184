#pragma once
// What the sound server stores for a float sample the engine sends, and whether a capture holds exactly that.
//
// The engine hands the server 32-bit floats; what the sink keeps depends on its sample format. A 16-bit sink
// stores clamp(round(x · 32768)) with ties to even, the product and the rounding computed in float, and its
// monitor reads that back as s / 32768. A float sink keeps x itself. Other formats have no rule here: a capture
// of such a sink is not compared for exactness.
//
// Threads: any thread (no state).

#include <cstddef>
#include <cstdint>
#include <span>

namespace sornel::check {

enum class SinkSampleFormat {
  kSigned16,  // s16le / s16be
  kFloat32,   // float32le / float32be
};

// The 16-bit sample a 16-bit sink stores for `x` (x at or beyond ±1 clips to 32767 / -32768).
int16_t StoredSigned16(float x);

// The float a capture of a sink of `format` reads back for `x`: StoredSigned16(x) / 32768, or x.
float StoredSample(float x, SinkSampleFormat format);

// Whether `heard` equals what the sink stores for `played`, frame by frame.
struct BitExactComparison {
  std::size_t comparedFrames = 0;       // the shorter length of the two
  std::size_t differingFrames = 0;      // frames whose heard sample is not the stored one
  std::size_t firstDifferingFrame = 0;  // index from the start of both spans; valid when differingFrames > 0
  float heard = 0.0f;                   // at firstDifferingFrame
  float expected = 0.0f;                // StoredSample(played[firstDifferingFrame], format)

  // Exact when something was compared and nothing differed.
  bool Exact() const { return comparedFrames > 0 && differingFrames == 0; }
};

// Compares one channel of what was played (the floats the engine sent) with the same channel heard, aligned
// (heard[i] answers played[i]) and at the same rate, over as many frames as both hold. Samples are compared as
// floats for equality: -0 equals +0.
BitExactComparison CompareBitExact(std::span<const float> played, std::span<const float> heard,
                                   SinkSampleFormat format);

}  // namespace sornel::check
