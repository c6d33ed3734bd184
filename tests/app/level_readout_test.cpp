// The readout's conversion from meter values to label texts.
#include "app/level_readout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gui/label.h"
#include "gui/styles.h"
#include "gui/window.h"

namespace sornel::app {
namespace {

TEST(LevelReadout, TheOffsetIsTheSinglePrecisionConstantWidened) {
  EXPECT_EQ(LevelDecibels(1.0), -0.3140000104904175);
  EXPECT_NE(LevelDecibels(1.0), -0.314);
  EXPECT_EQ(LevelDecibels(0.0), -std::numeric_limits<double>::infinity());
}

TEST(LevelReadout, FiguresAreCutToFiveCharactersWithoutRounding) {
  struct Case {
    double level;
    const char* figure;
  };
  const Case cases[] = {
      {1.0, "-0.31"},   {0.5, "-6.33"},   {0.25, "-12.3"},      // -12.355...: rounding would give -12.4
      {0.1, "-20.3"},   {0.001, "-60.3"}, {0.000001, "-120."},  // the point is the fifth character
      {1e-10, "-200."}, {0.0, "-inf"},                          // shorter than five: kept whole
      {2.0, "5.706"},                                           // above full scale the figure is positive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(LevelFigure(LevelDecibels(c.level)), c.figure);
  }
}

TEST(LevelReadout, LabelsShowFiguresOnlyOnceThePositionIsPastOneMillisecond) {
  auto window = gui::CreateWindow("readout", {0, 0, 200, 100}, gui::style::kWindow);
  gui::Label& left = gui::CreateLabel("before", {12, 22, 100, 24}, *window, gui::style::kLabelLeft);
  gui::Label& right = gui::CreateLabel("before", {12, 56, 100, 24}, *window, gui::style::kLabelLeft);
  struct Case {
    const char* name;
    double leftLevel, rightLevel;
    int positionInMilliseconds;
    const char* leftText;
    const char* rightText;
  };
  const Case cases[] = {
      {"new channel", 0.5, 0.25, 0, "L = ---", "R = ---"},
      {"1 ms is not past 1 ms", 0.5, 0.25, 1, "L = ---", "R = ---"},
      {"playing", 0.5, 0.25, 2, "L = -6.33", "R = -12.3"},
      {"left side silenced", 0.0, 1.0, 5000, "L = -inf", "R = -0.31"},
      {"ended: position 0 and levels 0", 0.0, 0.0, 0, "L = ---", "R = ---"},
      {"above full scale, not yet playing: texts stay", 2.0, 2.0, 0, "before", "before"},
      {"above full scale, playing", 2.0, 0.1, 3, "L = 5.706", "R = -20.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    left.SetText("before");
    right.SetText("before");
    ShowLevels(c.leftLevel, c.rightLevel, c.positionInMilliseconds, left, right);
    EXPECT_EQ(left.Text(), c.leftText);
    EXPECT_EQ(right.Text(), c.rightText);
  }
}

}  // namespace
}  // namespace sornel::app
