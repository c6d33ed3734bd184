#pragma once
// What the analysis's tests make their rooms of, in code: pink noise, a peaking filter, and a path's impulse response
// applied (tests/support/room_impulse.h makes a room's, and its steady state).
//
// Threads: test thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sornel::test {

// Pink noise (white noise through a sum of first-order low passes, flat to within 0.05 dB per octave from 10 Hz
// to 20 kHz at 48 kHz), at about -10 dBFS RMS, the same for the same seed.
std::vector<float> PinkNoise(std::size_t frames, uint32_t seed);

// A peaking filter (the Audio EQ Cookbook's) at `rateHz`, applied in place.
void Peaking(std::vector<float>& x, double rateHz, double hz, double q, double gainDb);

// `signal` convolved with `impulse` (both at one rate), as long as `signal`.
std::vector<float> Convolve(std::span<const float> signal, std::span<const float> impulse);

}  // namespace sornel::test
