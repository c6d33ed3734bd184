#pragma once
// Synthetic signals with known answers for the toolkit's and the check's analysis tests: seeded, so every run measures
// the same.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sornel::test {

// Pink-ish noise: white noise through three one-pole low-passes summed with a little of the white itself, about
// -3 dB per octave (within 1 dB) from 10 Hz up; scaled to an RMS of `rmsDb` (dB re full scale 1.0), its peaks
// held to about 3.0 times the RMS (0.96 at -10 dB).
std::vector<float> PinkishNoise(std::size_t frames, uint32_t seed, double rmsDb = -10.0);

// Periodic pink noise: a sum of sines at every multiple of 1 / `seconds` Hz up to 20 kHz (and below the Nyquist
// frequency), amplitudes falling 3 dB per octave, seeded phases. The sines do not depend on the rate, so the
// same seed and length give the same continuous signal sampled at any rate whose frames in `seconds` are a
// whole number (3 s: 44.1 and 48 kHz). `delayFrames`, which may have a fraction, delays the signal exactly
// (each sine's phase turns; the signal being periodic, what leaves at the end comes in at the start).
std::vector<float> PeriodicPinkNoise(double seconds, double rateHz, uint32_t seed, double delayFrames = 0.0,
                                     double rmsDb = -10.0);

// `channels` of `frames` interleaved, each from its own signal (a channel with an empty signal stays 0; a shorter
// one is padded with 0).
std::vector<float> Interleave(const std::vector<std::vector<float>>& channels, std::size_t frames);

// `signal` delayed by `frames` frames of silence.
std::vector<float> Delayed(std::span<const float> signal, std::size_t frames);

// `signal` times `gain`.
std::vector<float> Scaled(std::span<const float> signal, float gain);

}  // namespace sornel::test
