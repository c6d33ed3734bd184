#pragma once
// The frequency weightings of a sound level meter (IEC 61672-1): A, C and Z (flat), in dB at a frequency,
// 0 dB at 1 kHz, from the standard's formulas (its pole frequencies 20.6, 107.7, 737.9 and 12,194 Hz).
//
// Threads: any (pure functions).

namespace sornel::analysis {

enum class Weighting { kZ, kC, kA };

// The weighting's gain at `hz` (above 0), in dB; Z is 0 everywhere.
double WeightingDb(Weighting weighting, double hz);

// "Z", "C", "A".
const char* WeightingName(Weighting weighting);

}  // namespace sornel::analysis
