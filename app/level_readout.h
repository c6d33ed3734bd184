#pragma once

#include <string>

#include "engine/level_figures.h"

namespace sornel::gui {
class Label;
}

namespace sornel::app {

// The level readout: the engine's meter values as the two labels show them (engine/level_figures.h).

// One refresh of the two labels from the values the engine reported for the current channel:
// each label whose dB value is not above 0 gets "L = ---" / "R = ---"; then, when the play position is past
// 1 millisecond, both get "L = " / "R = " followed by their figures.
// Threads: main only.
void ShowLevels(double leftLevel, double rightLevel, int positionInMilliseconds, gui::Label& leftLabel,
                gui::Label& rightLabel);

}  // namespace sornel::app
