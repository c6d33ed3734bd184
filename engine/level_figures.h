#pragma once
// How a level readout shows the engine's meter values (IOrmixChannel::GetLevels): the window's two labels and
// the terminal player's status line write the same figures.
//
// Threads: any (pure functions).

#include <string>

namespace sornel {

// 20 × log10(level) − 0.314, in double precision, with 0.314 taken as the single-precision constant widened
// (0.3140000104904175). A level of 0 gives minus infinity.
double LevelDecibels(double level);

// `decibels` printed with "%#.17lg" (17 significant digits, the point always shown, trailing zeros kept) and
// cut to its first five characters, without rounding at the cut; a shorter text stays whole.
std::string LevelFigure(double decibels);

}  // namespace sornel
