#include "app/level_readout.h"

#include "gui/label.h"

namespace sornel::app {

void ShowLevels(double leftLevel, double rightLevel, int positionInMilliseconds, gui::Label& leftLabel,
                gui::Label& rightLabel) {
  const double leftDecibels = LevelDecibels(leftLevel);
  const double rightDecibels = LevelDecibels(rightLevel);
  // A channel whose position has not passed 1 ms has rendered nothing worth showing yet. Each label is written
  // once with the text it ends up with: a label draws what it is given at once.
  if (positionInMilliseconds > 1) {
    leftLabel.SetText("L = " + LevelFigure(leftDecibels));
    rightLabel.SetText("R = " + LevelFigure(rightDecibels));
    return;
  }
  // Written as "not greater than" so that a NaN also shows the dashes.
  if (!(leftDecibels > 0.0)) leftLabel.SetText("L = ---");
  if (!(rightDecibels > 0.0)) rightLabel.SetText("R = ---");
}

}  // namespace sornel::app
