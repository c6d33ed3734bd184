#include "app/level_readout.h"

#include <cmath>
#include <cstdio>

#include "gui/label.h"

namespace sornel::app {

namespace {

constexpr float kDecibelOffset = 0.314f;  // a single-precision constant: its widened value is what is taken off
constexpr std::size_t kFigureLength = 5;

}  // namespace

double LevelDecibels(double level) { return 20.0 * std::log10(level) - static_cast<double>(kDecibelOffset); }

std::string LevelFigure(double decibels) {
  // 17 significant digits, sign, point and exponent fit easily; "-inf" and "nan" too.
  char text[64];
  std::snprintf(text, sizeof text, "%#.17lg", decibels);
  std::string figure(text);
  if (figure.size() > kFigureLength) figure.resize(kFigureLength);
  return figure;
}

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
