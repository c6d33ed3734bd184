#pragma once

#include <string>

namespace sornel::gui {
class Label;
}

namespace sornel::app {

// The level readout's text conversion, from the engine's meter values to the two labels' texts.

// 20 × log10(level) − 0.314, in double precision, with 0.314 taken as the single-precision constant widened
// (0.3140000104904175). A level of 0 gives minus infinity.
double LevelDecibels(double level);

// `decibels` printed with "%#.17lg" (17 significant digits, the point always shown, trailing zeros kept) and
// cut to its first five characters, without rounding at the cut; a shorter text stays whole.
std::string LevelFigure(double decibels);

// One refresh of the two labels from the values the engine reported for the current channel:
// each label whose dB value is not above 0 gets "L = ---" / "R = ---"; then, when the play position is past
// 1 millisecond, both get "L = " / "R = " followed by their figures.
// Threads: main only.
void ShowLevels(double leftLevel, double rightLevel, int positionInMilliseconds, gui::Label& leftLabel,
                gui::Label& rightLabel);

}  // namespace sornel::app
